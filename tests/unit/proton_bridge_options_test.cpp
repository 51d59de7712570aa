// The command line of the bridge that runs in the game's Wine prefix.
#include <gtest/gtest.h>

#include "proton/bridge_options.hpp"

namespace kov::proton {
namespace {

// Checks how parseBridgeOptions turns an argument list into options plus an error text, and how
// backingFile derives the path of the shared block's file from those options. An empty error text
// means the command line was accepted. With no --file, the path is the block's name put after
// Z:\dev\shm\, so changing --name moves the file too.
TEST(BridgeOptions, DefaultsServeTheGamesBlockThroughDevShm) {
  ParsedBridgeOptions p = parseBridgeOptions({});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.name, "LMU_Data");
  EXPECT_EQ(p.options.size, 1048576u);
  EXPECT_EQ(backingFile(p.options), "Z:\\dev\\shm\\LMU_Data");
  EXPECT_EQ(p.options.waitFor, "");
  EXPECT_FALSE(p.options.help);
}

TEST(BridgeOptions, GivenValues) {
  ParsedBridgeOptions p = parseBridgeOptions({"--name", "kov-test-1", "--size", "505000", "--wait-for",
                                              "C:\\Games\\Le Mans Ultimate\\Le Mans Ultimate.exe", "--log",
                                              "Z:\\tmp\\bridge.log"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(backingFile(p.options), "Z:\\dev\\shm\\kov-test-1");
  EXPECT_EQ(p.options.size, 505000u);
  // Only the part after the last separator is kept, spaces included, although a full path was
  // given.
  EXPECT_EQ(p.options.waitFor, "Le Mans Ultimate.exe");
  EXPECT_EQ(p.options.logFile, "Z:\\tmp\\bridge.log");
  EXPECT_EQ(backingFile(parseBridgeOptions({"--file", "\\\\?\\unix\\dev\\shm\\x"}).options), "\\\\?\\unix\\dev\\shm\\x");
  EXPECT_EQ(parseBridgeOptions({"--wait-for", "/home/kim/game/game.exe"}).options.waitFor, "game.exe");
  EXPECT_TRUE(parseBridgeOptions({"--help"}).options.help);
}

// A name that is not one file under /dev/shm, or a size the mapping cannot have, stops the bridge
// before it touches anything.
TEST(BridgeOptions, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    // The whole text is compared, so rewording a message breaks its row. The limits are tried one
    // step outside: 201 characters against 200, 4095 against 4096 bytes.
    std::string error;
  } cases[] = {
      {{"--name", ""}, "--name: the name is empty"},
      {{"--name", "..\\evil"}, "--name: the name contains '\\', '/', ':' or a zero byte"},
      {{"--name", "a/b"}, "--name: the name contains '\\', '/', ':' or a zero byte"},
      {{"--name", "C:x"}, "--name: the name contains '\\', '/', ':' or a zero byte"},
      {{"--name", std::string(201, 'n')}, "--name: the name is longer than 200 characters"},
      {{"--size", "4095"}, "--size: a number of bytes from 4096 to 1073741824 is needed, not 4095"},
      {{"--size", "1073741825"}, "--size: a number of bytes from 4096 to 1073741824 is needed, not 1073741825"},
      {{"--size", "1M"}, "--size: a number of bytes from 4096 to 1073741824 is needed, not 1M"},
      {{"--size", "-5"}, "--size: a number of bytes from 4096 to 1073741824 is needed, not -5"},
      {{"--wait-for", "C:\\Games\\"}, "--wait-for: no program name in C:\\Games\\"},
      {{"--file", ""}, "--file: empty path"},
      {{"--name"}, "--name needs a value"},
      {{"--verbose"}, "unknown argument --verbose"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBridgeOptions(c.args).error, c.error) << c.args[0];
}

}  // namespace
}  // namespace kov::proton
