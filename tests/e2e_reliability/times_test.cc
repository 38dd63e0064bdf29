// Times near the ends of the calendar: a time is taken only when its instant lies in the years
// 0001 to 9999 in UTC, and every stored time can be answered even where the server's zone puts
// it in the year 10000.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

TEST(StoredTimes, EveryStoredTimeCanBeAnsweredInAZoneEastOfUTC) {
  // The server inherits the zone: 14 hours east of UTC, where late 9999-12-31 UTC is 10000.
  ASSERT_EQ(::setenv("TZ", "UTC-14", 1), 0);
  Server server;
  ASSERT_TRUE(server.Start());
  Client ann(server, "late");
  json activity = ann.Ok("POST", "/api/activity/",
                         {{"name", "a"}, {"subActivities", json::array({{{"name", "s"}, {"value", 1}}})}})["activity"];
  json p = ann.Ok("POST", "/api/period/",
                  {{"from", "9999-12-31T20:00:00Z"},
                   {"to", "9999-12-31T23:59:59.5+05:00"},
                   {"goals", json::array({{{"activityId", activity["id"]}}})}})["period"];
  const std::string path = "/api/period/" + p["id"].get<std::string>();
  json logged = ann.Ok("PATCH", path,
                       json::array({{{"addLog",
                                      {{"goalId", p["goals"][0]["id"]},
                                       {"subActivityId", activity["subActivities"][0]["id"]},
                                       {"date", "9999-12-31T23:59:59Z"},
                                       {"amount", 1}}}}}));

  // Read back from the store, these instants fall in the year 10000 in the server's zone,
  // so they are answered in UTC; the rest keep the server's zone.
  json got = ann.Ok("GET", path)["period"];
  EXPECT_EQ(got["from"], "9999-12-31T20:00:00Z");
  EXPECT_EQ(got["to"], "9999-12-31T18:59:59.5Z");
  EXPECT_EQ(got["logs"][0]["date"], "9999-12-31T23:59:59Z");
  EXPECT_TRUE(got["logs"][0]["submitTime"].get<std::string>().ends_with("+14:00")) << got.dump();
  EXPECT_EQ(ann.Ok("GET", "/api/period/")["periods"].size(), 1u);

  // Instants outside the years 0001 to 9999 in UTC are refused with a clear text.
  for (const char* t : {"9999-12-31T23:59:59-23:59", "0001-01-01T00:00:00+00:01"}) {
    Response r = ann.Call("PATCH", path, json::array({{{"setTo", t}}}));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("outside the years 0001 to 9999 in UTC"), std::string::npos) << r.body;
  }
  EXPECT_EQ(ann.Ok("GET", path)["period"], got);
}

}  // namespace
}  // namespace tidewren::e2e
