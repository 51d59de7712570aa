/*
 * Judges from a file's leading bytes whether it can run on a given system, and words the refusal
 * when it cannot. checkProgramFile reads the head and passes it to checkProgramHead, where
 * classify picks the format by its magic and lets readElf or readPe fill in a Found. fits takes
 * its verdict from that record and describe words the error from the same one, so both rest on a
 * single parse. Offsets taken from the file are checked against the head before anything is read
 * there.
 */
#include "update/program_file.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "base/files.hpp"

namespace kov::update {

namespace {

constexpr std::size_t kHeadSize = 64u << 10;

// What the first bytes of a file say it is.
struct Found {
  // Unknown stays in place when readPe finds no PE header, so a DOS program is described by its
  // first bytes.
  enum class Kind { Empty, Unknown, Script, Elf, Pe } kind = Kind::Unknown;
  std::uint16_t machine = 0;
  // ELF
  bool elfCut = false;  // shorter than its own header
  bool elf64LittleEndian = false;
  std::uint16_t elfType = 0;
  bool interpreter = false;
  // PE
  bool peImage = false;  // an executable image (not an object file)
  bool peDll = false;
  bool pe32Plus = false;
  // Borrowed from the caller's buffer, so a Found must not outlive it.
  std::string_view head;
};

// Checks no bounds: the caller must have made sure of them. The casts keep bytes from 0x80 up from
// being sign-extended: 64 86 gives 0x8664.
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16; }
std::uint64_t le64(std::string_view b, std::size_t at) { return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32; }

// Whether `size` bytes from `at` lie within the head.
bool within(std::string_view b, std::uint64_t at, std::uint64_t size) { return at <= b.size() && size <= b.size() - at; }

void readElf(std::string_view b, Found& f) {
  f.kind = Found::Kind::Elf;
  // 64 bytes are a whole 64-bit ELF header, which covers each fixed offset read below.
  f.elfCut = b.size() < 64;
  if (f.elfCut || b[4] != 2 || b[5] != 1) return;  // 32-bit or big-endian: named by its machine alone
  f.elf64LittleEndian = true;
  f.elfType = le16(b, 16);
  f.machine = le16(b, 18);
  const std::uint64_t table = le64(b, 32);
  const std::uint16_t entrySize = le16(b, 54);
  const std::uint16_t entries = le16(b, 56);
  // An entry must hold its 4-byte type; a size of 0 would read the same entry over and over.
  if (entrySize < 4) return;
  for (std::uint16_t i = 0; i < entries; ++i) {
    // With the table at 64 and entries of 56 bytes, entry 2 is at 176.
    const std::uint64_t at = table + static_cast<std::uint64_t>(i) * entrySize;
    // Entries past the head go unseen; an interpreter already found still counts.
    if (!within(b, at, 4)) return;
    if (le32(b, at) == 3) f.interpreter = true;  // PT_INTERP
  }
}

void readPe(std::string_view b, Found& f) {
  if (b.size() < 0x40) return;
  const std::uint32_t pe = le32(b, 0x3C);
  // 26 bytes are the signature (4), the COFF header (20) and the optional header's magic (2), the
  // last field read below. The literal's length is given because it contains zeros.
  if (!within(b, pe, 26) || b.substr(pe, 4) != std::string_view("PE\0\0", 4)) return;  // a DOS program
  f.kind = Found::Kind::Pe;
  f.machine = le16(b, pe + 4);
  const std::uint16_t characteristics = le16(b, pe + 22);
  f.peImage = (characteristics & 0x0002) != 0;
  f.peDll = (characteristics & 0x2000) != 0;
  f.pe32Plus = le16(b, pe + 24) == 0x20B;
}

Found classify(std::string_view head) {
  Found f;
  f.head = head;
  if (head.empty()) f.kind = Found::Kind::Empty;
  else if (head.starts_with("\x7f" "ELF")) readElf(head, f);
  else if (head.starts_with("MZ")) readPe(head, f);
  else if (head.starts_with("#!")) f.kind = Found::Kind::Script;
  return f;
}

std::string machineName(std::uint16_t machine, bool pe) {
  struct Row {
    std::uint16_t elf, pe;
    const char* name;
  };
  static constexpr Row rows[] = {{62, 0x8664, "x86-64"}, {3, 0x14C, "x86"}, {183, 0xAA64, "AArch64"}, {40, 0x1C0, "ARM"}};
  for (const Row& r : rows)
    if ((pe ? r.pe : r.elf) == machine) return r.name;
  char number[16];
  // ELF machine numbers are printed in decimal, PE ones in hex: "machine 243", "machine 0x1c4".
  std::snprintf(number, sizeof number, pe ? "0x%x" : "%u", static_cast<unsigned>(machine));
  return std::string("machine ") + number;
}

std::string describe(const Found& f) {
  switch (f.kind) {
    case Found::Kind::Empty:
      return "an empty file";
    case Found::Kind::Script:
      return "a script";
    case Found::Kind::Elf: {
      if (f.elfCut) return "an ELF file cut off in its header";
      if (!f.elf64LittleEndian) return "a 32-bit or big-endian ELF file";
      const std::string machine = machineName(f.machine, false);
      // The same test as in fits: type 3 covers both position-independent programs and shared
      // libraries, and the interpreter tells them apart.
      if (f.elfType == 2 || (f.elfType == 3 && f.interpreter)) return "an ELF executable for " + machine;
      if (f.elfType == 3) return "an ELF shared library for " + machine;
      return "an ELF file of type " + std::to_string(f.elfType) + " for " + machine;
    }
    case Found::Kind::Pe: {
      const std::string machine = machineName(f.machine, true);
      if (f.peDll) return "a Windows DLL for " + machine;
      if (!f.peImage) return "a Windows object file for " + machine;
      // The header is mentioned only for x86-64, where the machine alone would read like a program
      // that fits.
      return std::string("a Windows program") + (f.pe32Plus || f.machine != 0x8664 ? "" : " with a 32-bit header") +
             " for " + machine;
    }
    case Found::Kind::Unknown:
      break;
  }
  std::string bytes;
  for (std::size_t i = 0; i < f.head.size() && i < 4; ++i) {
    // Room for a space, two digits and the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", static_cast<unsigned char>(f.head[i]));
    bytes += hex;
  }
  return "no program (it begins with " + bytes + ")";
}

bool fits(const Found& f, System system) {
  switch (system) {
    case System::WindowsX64:
      return f.kind == Found::Kind::Pe && f.machine == 0x8664 && f.peImage && !f.peDll && f.pe32Plus;
    case System::LinuxX64:
      return f.kind == Found::Kind::Elf && f.elf64LittleEndian && f.machine == 62 &&
             (f.elfType == 2 || (f.elfType == 3 && f.interpreter));
  }
  return false;
}

}  // namespace

std::string_view systemName(System system) {
  return system == System::WindowsX64 ? "Windows x86-64" : "Linux x86-64";
}

std::string updateChannel(std::string_view app, System system) {
  return system == System::WindowsX64 ? std::string(app) : std::string(app) + "-linux-x64";
}

Result<void> checkProgramHead(std::string_view head, System system) {
  const Found found = classify(head);
  if (fits(found, system)) return {};
  return Error{"not a program for this system (" + std::string(systemName(system)) + "): " + describe(found)};
}

Result<void> checkProgramFile(const std::string& file, System system) {
  std::ifstream in(files::utf8Path(file), std::ios::binary);
  if (!in) return Error{"open " + file + ": cannot read it"};
  std::string head(kHeadSize, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer sets the end and fail bits but not bad, so it is no error here.
  if (in.bad()) return Error{"read " + file + ": cannot read it"};
  // Drops the unread zeros; without this an empty file would not be seen as empty.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return checkProgramHead(head, system);
}

}  // namespace kov::update
