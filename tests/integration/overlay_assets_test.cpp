// The overlay's assets in the real binary's embedded tree: every cue clip the pages name, the
// fonts, the logo, and a page that loads nothing from outside.
#include <gtest/gtest.h>

#include "support/app.hpp"

namespace kov::test {
namespace {

// The empty fixture only gives the suite its name; host() supplies the parameter that each test
// passes on to the application.
class OverlayAssets : public OnEachHost {};
KOV_ON_EACH_HOST(OverlayAssets);

TEST_P(OverlayAssets, EveryClipFontAndTheLogoAreServedWithTheirTypes) {
  App app(onHost(host()));
  // Names without folder or extension, which the loop adds; each must match its file exactly.
  const char* clips[] = {
      "FCYSTART", "FCYENDING", "MAKEREADYFORGOINGGREEN", "SCDEPLOYED", "SCINLAP", "SCPACE", "GREENFLAG",
      "CATCHSC", "HYPERFLOPEN", "GT3FLOPEN", "HYPERQOPEN", "HYPERHOPEN", "GT3QOPEN", "GT3HOPEN",
      "HYPERQCLOSED", "GT3QCLOSED", "SIGNUPSTARTHY", "SIGNUPSTARTGT3", "SIGNUPSTARTED", "2MINLEFT", "1MINLEFT",
      "30SECLEFT", "10SECLEFT", "5LAPS", "4LAPS", "3LAPS", "2LAPS", "LASTLAP", "SIGNUPC", "INVALIDRUN",
      "TESTAUDIO", "STOPPEDAHEAD", "SLOWAHEAD", "CONTACTAHEAD", "BLUEFLAG",
  };
  for (const char* clip : clips) {
    HttpResult r = app.get(std::string("/audio/") + clip + ".mp3");
    EXPECT_EQ(r.status, 200) << clip;
    EXPECT_EQ(r.header("content-type"), "audio/mpeg") << clip;
    // An MPEG audio frame header (sync bits) or an ID3 tag.
    ASSERT_GE(r.body.size(), 1000u) << clip;
    // The cast to unsigned is needed because a plain char can be signed, and 0xFF would then
    // compare as -1. For a second byte of 0xFB the mask leaves 0xE0, so the eleven sync bits are
    // set.
    const auto b0 = static_cast<unsigned char>(r.body[0]), b1 = static_cast<unsigned char>(r.body[1]);
    EXPECT_TRUE((b0 == 0xFF && (b1 & 0xE0) == 0xE0) || r.body.rfind("ID3", 0) == 0) << clip;
  }

  HttpResult css = app.get("/fonts/fonts.css");
  EXPECT_EQ(css.status, 200);
  for (const char* font : {"plus-jakarta-sans-latin-700-normal", "plus-jakarta-sans-latin-800-normal",
                           "titillium-web-latin-400-normal", "titillium-web-latin-700-normal"}) {
    HttpResult r = app.get(std::string("/fonts/") + font + ".woff2");
    EXPECT_EQ(r.status, 200) << font;
    EXPECT_EQ(r.header("content-type"), "font/woff2") << font;
    // The first four bytes are the WOFF2 signature, so an error page served under the font's type
    // would fail here.
    EXPECT_EQ(r.body.substr(0, 4), "wOF2") << font;
    // The style sheet has to name the same path that was just served, or the page would never load
    // the font.
    EXPECT_NE(css.body.find(std::string("/fonts/") + font + ".woff2"), std::string::npos) << font;
  }

  HttpResult logo = app.get("/kov-logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.header("content-type"), "image/png");
  // A PNG file starts with the byte 0x89, so the letters are compared from the second byte.
  EXPECT_EQ(logo.body.substr(1, 3), "PNG");

  HttpResult page = app.get("/overlay/");
  EXPECT_NE(page.body.find("<title>KOV Driver Overlay</title>"), std::string::npos);
  // Any absolute address fails, even one in a comment or a plain link; only the page's own text is
  // searched, not the scripts and styles it loads.
  EXPECT_EQ(page.body.find("http://"), std::string::npos);
  EXPECT_EQ(page.body.find("https://"), std::string::npos);
}

}  // namespace
}  // namespace kov::test
