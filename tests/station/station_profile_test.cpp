// A station's profile, the conf file of its service that the station window
// reads too: its lines read as systemd's EnvironmentFile= reads them.
#include "station/station_profile.h"

#include <gtest/gtest.h>

#include <string>

namespace tzv::station {
namespace {

TEST(StationProfileTest, SettingsAreReadAsTheServiceReadsThem) {
  StationProfile profile;
  std::string error;
  ASSERT_TRUE(ParseStationProfile(
      "# comment\n; also\n\n  KIND = loader \nIMAGE='/srv/a b.bin'\r\nPORTS=1-1\nPORTS=1-2\n"
      "EMPTY=\nQUOTED=\"x\"",
      profile, error))
      << error;
  EXPECT_EQ(profile.values.at("KIND"), "loader");
  EXPECT_EQ(profile.values.at("IMAGE"), "/srv/a b.bin");
  EXPECT_EQ(profile.values.at("PORTS"), "1-2");  // the last one set
  EXPECT_EQ(profile.values.at("EMPTY"), "");
  EXPECT_EQ(profile.values.at("QUOTED"), "x");
  for (const char* bad : {"=value\n", "9A=1\n", "A-B=1\n", "IMAGE=/a\\\n/b\n", "just words\n"}) {
    StationProfile refused;
    EXPECT_FALSE(ParseStationProfile(bad, refused, error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tzv::station
