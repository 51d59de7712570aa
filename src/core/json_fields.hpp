#pragma once
// A record's members as one table: a row per member, in the order the record is written, with
// the member's name (quoted when the program is built, as "name"_key is) and where the record
// keeps it; for a record filled from another value, the row also says how its member is taken
// from that value. The writer, the fill and the tests walk the same table, so a member is
// added to the wire in one row.
//
//   constexpr auto kFields = std::tuple{json::field<"gear">(&Hud::gear, [](const Src& s) { return s.t.Gear; }), …};
//   constexpr const auto& fieldsOf(const Hud*) { return kFields; }   // found by argument lookup
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

namespace kov::json {

// A member that no fill sets: the builder computes it in a step of its own.
struct Computed {};

template <class KeyT, class Record, class T, class Source>
struct Field {
  KeyT key;
  T Record::*member;
  [[no_unique_address]] Source source;

  static constexpr bool kFilled = !std::is_same_v<Source, Computed>;
  constexpr std::string_view name() const { return {key.text + 2, sizeof(key.text) - 4}; }
};

template <Key K, class Record, class T>
constexpr auto field(T Record::*member) {
  return Field<std::remove_cvref_t<decltype(K)>, Record, T, Computed>{K, member, {}};
}
template <Key K, class Record, class T, class Source>
constexpr auto field(T Record::*member, Source source) {
  return Field<std::remove_cvref_t<decltype(K)>, Record, T, Source>{K, member, source};
}

template <class Record>
concept HasFields = requires { fieldsOf(static_cast<const Record*>(nullptr)); };

// The record's table.
template <HasFields Record>
constexpr const auto& fields() {
  return fieldsOf(static_cast<const Record*>(nullptr));
}

// Calls f(row) for every row of the record's table, in order.
template <HasFields Record, class F>
constexpr void forEachField(F&& f) {
  std::apply([&](const auto&... row) { (f(row), ...); }, fields<Record>());
}

// Sets every member whose row has a source from `source`; the others keep their values.
template <HasFields Record, class Source>
void fill(Record& record, const Source& source) {
  std::apply(
      [&](const auto&... row) {
        auto one = [&](const auto& r) {
          if constexpr (std::remove_cvref_t<decltype(r)>::kFilled) record.*r.member = r.source(source);
        };
        (one(row), ...);
      },
      fields<Record>());
}

namespace detail {
template <class T>
inline constexpr bool kOptional = false;
template <class T>
inline constexpr bool kOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kList = false;
template <class T>
inline constexpr bool kList<std::vector<T>> = true;
template <class T, std::size_t N>
inline constexpr bool kList<std::array<T, N>> = true;
template <class T>
inline constexpr bool kMap = false;
template <class K, class V, class C>
inline constexpr bool kMap<std::map<K, V, C>> = true;
}  // namespace detail

template <class T>
void writeValue(Writer& w, const T& value);

// One "key": value member. A plain value goes straight to the writer's own member call: through
// writeValue the per-tick record took a sixth longer to write than its members written by hand.
template <class K, class T>
void writeMember(Writer& w, const K& key, const T& value) {
  if constexpr (HasFields<T> || detail::kList<T> || detail::kMap<T>) {
    w.key(key);
    writeValue(w, value);
  } else {
    w.member(key, value);
  }
}

// The record as an object: its members in table order; an empty optional member is left out.
template <HasFields Record>
void writeRecord(Writer& w, const Record& record) {
  w.beginObject();
  std::apply(
      [&](const auto&... row) {
        auto one = [&](const auto& r) {
          const auto& v = record.*r.member;
          if constexpr (detail::kOptional<std::remove_cvref_t<decltype(v)>>) {
            if (!v) return;
            writeMember(w, r.key, *v);
          } else {
            writeMember(w, r.key, v);
          }
        };
        (one(row), ...);
      },
      fields<Record>());
  w.endObject();
}

// Records as objects, lists as arrays, maps as objects in key order, the rest as JSON values.
template <class T>
void writeValue(Writer& w, const T& value) {
  if constexpr (HasFields<T>) {
    writeRecord(w, value);
  } else if constexpr (detail::kList<T>) {
    w.beginArray();
    for (const auto& e : value) writeValue(w, e);
    w.endArray();
  } else if constexpr (detail::kMap<T>) {
    w.beginObject();
    for (const auto& [k, v] : value) w.member(k, v);
    w.endObject();
  } else {
    w.value(value);
  }
}

}  // namespace kov::json
