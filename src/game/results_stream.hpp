#pragma once
// The game's live results stream (`ScoringStream`): lines of tagged text the game appends to and
// does not clear between updates. Only contact between two cars is read from it; every collision
// is reported once by each car, so the pair of reports counts once.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kov::game {

struct Contact {
  double et = 0;              // session time of the first report
  std::int32_t first = 0;     // the reporting car's slot id
  std::int32_t second = 0;    // the car it touched
  double magnitude = 0;
};

// Every car-to-car contact in `stream`, in the order of the stream. Lines that are not contact
// reports, or that do not read, are skipped.
std::vector<Contact> parseContacts(std::string_view stream);

}  // namespace kov::game
