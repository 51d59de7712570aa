/*
 * Checks the JSON writer, the compactor and the lookup and reading helpers against tables of
 * literal cases. The writer tests build a document through chained calls into a string the test
 * owns, then compare the whole text. Number formatting is checked twice, by fixed examples and by
 * a large seeded sweep against std::to_chars. The reading tests parse with Boost.JSON and look at
 * both the returned error and the output variable, since a failed or skipped read has to leave
 * that variable alone.
 */
#include <gtest/gtest.h>

#include <bit>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "core/json.hpp"

using kov::json::Writer;

namespace {

// Both texts are std::string, not const char*, because two inputs need an explicit length, one of
// them holding a NUL in the middle.
struct StringCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(JsonWriter, StringsEscapeAsTheConventionsSay) {
  const StringCase cases[] = {
      {"plain", "abc", R"("abc")"},
      {"html", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"controls", std::string("\n\r\t\b\f\x01\x1f", 7), R"("\n\r\t\b\f\u0001\u001f")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"utf8 kept", "Enzo e Dino Ferrari \xC3\xA9 \xE2\x9C\x95", "\"Enzo e Dino Ferrari \xC3\xA9 \xE2\x9C\x95\""},
      {"line separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"invalid byte", "a\xFF" "b", R"("a\ufffdb")"},
      {"truncated sequence", "\xE2\x9C", R"("\ufffd\ufffd")"},
      {"surrogate encoded", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"overlong", "\xC0\xAF", R"("\ufffd\ufffd")"},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer(out).string(c.in);
    EXPECT_EQ(out, c.out) << c.name;
  }
}

TEST(JsonWriter, NumbersUseShortestFormWithPlainNotationInRange) {
  // Plain notation covers magnitudes from 1e-6 up to but not including 1e21, so 1e-6 is written
  // 0.000001 while 9.99e-7 keeps an exponent. Exponents carry no leading zero, a positive one has
  // a plus sign, and negative zero keeps its minus.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},        {-0.0, "-0"},          {1.0, "1"},          {0.1, "0.1"},
      {-2.5, "-2.5"},    {1e-6, "0.000001"},    {9.99e-7, "9.99e-7"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"},   {123456.789, "123456.789"}, {1e-7, "1e-7"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    Writer(out).number(value);
    EXPECT_EQ(out, text) << value;
  }
  std::string f;
  Writer(f).number(0.1f);
  EXPECT_EQ(f, "0.1");  // a float keeps its own shortest form, not the double's
}

// Plain-notation numbers take a faster path than the library's formatter; both must agree on
// every value, including the neighbours of powers of ten and two where ties and the narrower
// step below a power of two decide the last digit.
TEST(JsonWriter, NumbersAgreeWithTheLibraryShortestForm) {
  std::vector<double> values;
  std::mt19937_64 rng(7);
  // Positive doubles sort in the same order as their bit patterns, so a random integer between
  // these two patterns is a double between 1e-6 and 2^60. Drawing bits spreads the samples over
  // the binary exponents; drawing values would put nearly all of them near the top.
  const std::uint64_t lowest = std::bit_cast<std::uint64_t>(1e-6), highest = std::bit_cast<std::uint64_t>(0x1p60);
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(lowest + rng() % (highest - lowest)));
  for (int i = 0; i < 50000; ++i) {
    // A whole number of up to ten digits divided by 10^0 to 10^15 gives the short decimals that
    // real data tends to hold.
    const double digits = static_cast<double>(rng() % 10000000000);
    values.push_back(digits / std::pow(10.0, static_cast<double>(rng() % 16)));
    // These float patterns run from 2^-21 to just below 2^53. Widened to double they usually need
    // many more digits than the float did. Those under 1e-6 are dropped later by the plain check.
    values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(0x35000000u + rng() % 0x25000000u))));
  }
  for (int e = -6; e <= 16; ++e) {
    // With e = -6 the starts are 1e-6, 2.5e-6 and 2^-18; with e = 16 they are 1e16, 2.5e16 and
    // 2^48.
    for (double start : {std::pow(10.0, e), 2.5 * std::pow(10.0, e), std::ldexp(1.0, 3 * e)}) {
      double up = start, down = start;
      // The first pass adds the start itself twice, and later passes move one representable double
      // further away on both sides.
      for (int s = 0; s < 100; ++s, up = std::nextafter(up, HUGE_VAL), down = std::nextafter(down, 0.0)) {
        values.push_back(up);
        values.push_back(down);
      }
    }
  }
  int mismatches = 0;
  for (double v : values) {
    for (double x : {v, -v}) {
      // The longest plain text here is about 25 characters, a sign, "0.00000" and 17 digits, so 64
      // bytes leave ample room.
      char buf[64];
      const double a = std::fabs(x);
      const bool plain = a >= 1e-6 && a < 1e21;
      auto res = std::to_chars(buf, buf + sizeof buf, x, plain ? std::chars_format::fixed : std::chars_format::scientific);
      std::string expected(buf, res.ptr);
      // The library pads exponents to two digits, 9.99e-07 where the writer gives 9.99e-7, so the
      // texts could not be compared directly.
      if (!plain) continue;  // the exponent form is not on the fast path
      std::string out;
      ASSERT_TRUE(kov::json::appendNumber(out, x));
      // The count goes up for each mismatch but only the first ten are printed, so a broken
      // formatter does not flood the log. The check after the loops still sees the full number.
      if (out != expected && ++mismatches <= 10) ADD_FAILURE() << std::hexfloat << x << ": " << out << " != " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JsonWriter, NonFiniteNumberIsAnError) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    Writer w(out);
    // The bad value does not break the chain: the writer remembers the failure, and the caller has
    // to ask failed() once the document is finished.
    w.beginObject().member("x", v).endObject();
    EXPECT_TRUE(w.failed());
    EXPECT_NE(w.errorText().find("json: unsupported value"), std::string::npos);
  }
}

TEST(JsonWriter, EnvelopeAndNestingAreCompact) {
  std::string out;
  Writer w(out);
  // Closing the inner object returns to the outer one, which already has a member, so the next
  // member must be preceded by a comma.
  w.beginObject().key("data").beginObject().member("driverName", "").endObject();
  w.member("type", "player_info").endObject();
  EXPECT_EQ(out, R"({"data":{"driverName":""},"type":"player_info"})");

  std::string arr;
  Writer a(arr);
  // The empty array and object check that a container counts as one element of its parent and that
  // its own first-element state does not leak out.
  a.beginArray().integer(1).beginArray().endArray().beginObject().endObject().boolean(false).null().endArray();
  EXPECT_EQ(arr, "[1,[],{},false,null]");
}

// A long document from every kind of piece, build-time names and texts among them, crossing the
// writer's inner buffer many times: whole and in order while the writer is still alive.
TEST(JsonWriter, LongDocumentsOfMixedPiecesComeOutWhole) {
  using namespace kov::json::literals;
  std::string out, expected = "[";
  Writer w(out);
  w.beginArray();
  for (int i = 0; i < 300; ++i) {
    // Names run from 4 to 43 characters, so the pieces meet the end of the inner buffer at
    // shifting offsets.
    const std::string name = "car " + std::string(static_cast<std::size_t>(i % 40), 'x');
    // Quarters are exact in binary and the largest lap is 164.75, so the six significant digits of
    // %g give the same text as the shortest form.
    const double lap = 90 + i * 0.25;
    w.beginObject()
        .member("n"_key, i)
        .member("name", name)
        .member("lap"_key, lap)
        .member("class"_key, "Hypercar"_text)
        .member("pit"_key, i % 3 == 0)
        .key("gap"_key)
        .null()
        .key("raw"_key)
        .raw("[1,2]")
        .endObject();
    char lapText[32];
    std::snprintf(lapText, sizeof lapText, "%g", lap);
    expected += std::string(i ? "," : "") + R"({"n":)" + std::to_string(i) + R"(,"name":")" + name + R"(","lap":)" +
                lapText + R"(,"class":"Hypercar","pit":)" + (i % 3 == 0 ? "true" : "false") +
                R"(,"gap":null,"raw":[1,2]})";
  }
  w.endArray();
  EXPECT_EQ(out, expected + "]");
}

TEST(JsonCompact, RemovesSpaceAndEscapesHtmlKeepingTheRest) {
  // An empty out can stand for an error because no valid JSON text compacts to nothing; the empty
  // input is itself one of the errors.
  struct Case {
    std::string in;
    std::string out;  // empty: an error
  } cases[] = {
      {" { \"a\" : [ 1 , 2.50 , -0e+3 ] ,\n\t\"b\":\"x y\" } ", R"({"a":[1,2.50,-0e+3],"b":"x y"})"},
      {R"("<b>&amp;")", R"("\u003cb\u003e\u0026amp;")"},
      {R"("\"\\\/\u00e9")", R"("\"\\\/\u00e9")"},
      {"\"\xE2\x80\xA8\"", R"("\u2028")"},
      {"[true,false,null]", "[true,false,null]"},
      {"", ""},
      {"{", ""},
      {"[1,]", ""},
      {"{\"a\" 1}", ""},
      {"01", ""},
      {"1 2", ""},
      {"\"a\nb\"", ""},
      {"\"\\x\"", ""},
      {"tru", ""},
      {"Plain text", ""},
  };
  for (const auto& c : cases) {
    auto r = kov::json::compact(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(r.ok()) << c.in;
      // EXPECT_FALSE lets the test run on, so error() is only read once the result is known to
      // hold one.
      if (!r.ok()) {
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(r.error().text.rfind("json: ", 0), 0u);
      }
    } else {
      ASSERT_TRUE(r.ok()) << c.in << " " << r.error().text;
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(JsonLookup, ExactNameFirstThenRegardlessOfCase) {
  auto v = boost::json::parse(R"({"Data":1,"data":2,"TYPE":"x"})").as_object();
  EXPECT_EQ(kov::json::lookup(v, "data")->as_int64(), 2);
  // No member is spelled DATA, so the search ignoring case takes the first match in document
  // order, "Data" with 1.
  EXPECT_EQ(kov::json::lookup(v, "DATA")->as_int64(), 1);
  EXPECT_EQ(kov::json::lookupString(v, "type"), "x");
  EXPECT_EQ(kov::json::lookup(v, "missing"), nullptr);
}

TEST(JsonOptionalMembers, AbsentAndNullKeepTheValueAndAWrongKindSaysWhat) {
  using kov::json::Null;
  const boost::json::object o = boost::json::parse(
      R"({"s":"x","S2":"y","n":null,"i":-5,"big":18446744073709551615,"max":9223372036854775807,"f":1.5,)"
      R"("b":true})").as_object();
  struct Case {
    const char* name;
    Null null;
    std::string error;  // empty: read
    std::string text;
  };
  // Null::Absent treats a null member as if it were missing, while Null::Refused reports it as the
  // wrong kind. A member that is really missing is fine under both.
  const Case cases[] = {
      {"s", Null::Absent, "", "x"},         {"s2", Null::Absent, "", "y"},  // exact name, then any case
      {"absent", Null::Refused, "", "keep"}, {"n", Null::Absent, "", "keep"},
      {"n", Null::Refused, "not a string", "keep"},
  };
  for (const auto& c : cases) {
    std::string text = "keep";
    kov::Result<void> r = kov::json::readString(o, c.name, text, c.null);
    EXPECT_EQ(r.ok() ? "" : r.error().text, c.error) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  struct Kind {
    const char* name;
    const char* stringError;
    const char* integerError;
    const char* boolError;
  };
  // big is 2^64-1, an integer that does not fit the signed result, so its error differs from that
  // of 1.5. max is 2^63-1, the largest value that still fits.
  const Kind kinds[] = {
      {"i", "not a string", "", "not a boolean"},
      {"big", "not a string", "number out of range", "not a boolean"},
      {"max", "not a string", "", "not a boolean"},
      {"f", "not a string", "not an integer", "not a boolean"},
      {"b", "not a string", "not an integer", ""},
      {"s", "", "not an integer", "not a boolean"},
  };
  auto error = [](const kov::Result<void>& r) { return r.ok() ? std::string() : r.error().text; };
  for (const auto& k : kinds) {
    std::string text;
    std::int64_t integer = 0;
    bool flag = false;
    EXPECT_EQ(error(kov::json::readString(o, k.name, text)), k.stringError) << k.name;
    EXPECT_EQ(error(kov::json::readInteger(o, k.name, integer)), k.integerError) << k.name;
    EXPECT_EQ(error(kov::json::readBool(o, k.name, flag)), k.boolError) << k.name;
  }
  std::int64_t integer = 0;
  ASSERT_TRUE(kov::json::readInteger(o, "max", integer).ok());
  EXPECT_EQ(integer, std::numeric_limits<std::int64_t>::max());
  bool flag = false;
  ASSERT_TRUE(kov::json::readBool(o, "B", flag).ok());
  EXPECT_TRUE(flag);
}

TEST(JsonMessageType, DecodesOnlyAStringType) {
  // An empty result covers text that does not parse, a top level that is not an object, and a type
  // that is missing or not a string; callers cannot tell these apart.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"overlay_edit","data":{"active":true}})", "overlay_edit"},
      {R"({"Type":"leave_session"})", "leave_session"},
      {R"({"type":5})", ""},
      {R"(["type"])", ""},
      {"not json", ""},
      {R"({"data":{}})", ""},
  };
  for (const auto& [msg, type] : cases) EXPECT_EQ(kov::json::messageType(msg), type) << msg;
}

}  // namespace
