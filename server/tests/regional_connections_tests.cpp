/*
 * Checks two things about regional connections. First, `regional_endpoint` picks a region code out
 * of an endpoint's host, and only for exact regional hosts. Second, the running server handles a
 * connection to such an endpoint in a set way: it saves it as disconnected and answers every use
 * of it as unreachable. A local connection still connects beside it, and any other remote host is
 * refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_call.h"
#include "connections/regions.h"
#include "server_process.h"

namespace dravik::test {
namespace {

using Json = nlohmann::json;

// Builds a create or test request for a connection. Only the name and endpoint vary between calls;
// the project and credential fields are fixed test values.
Json body(const std::string& name, const std::string& endpoint) {
  return {{"name", name},
          {"endpoint", endpoint},
          {"project", "analytics"},
          {"accessKeyId", "LTAI-test-key"},
          {"accessKeySecret", "s3cret-value"}};
}

TEST(Regions, EndpointsNameTheirRegion) {
  struct Case {
    const char* endpoint;
    // A null code means the endpoint must produce no region at all.
    const char* code;  // nullptr: no region
  };
  // The first four cases must name a region. They cover upper-case scheme and host, which must
  // still give a lower-case code, a host made only of the region label, and an explicit port. The
  // remaining cases must not: an unknown region label, the regional host followed by another
  // domain, user info before the host, other schemes, a bare word and the empty string.
  const Case cases[] = {
      {"https://service.cn-north-1.korvane.cloud/api", "cn-north-1"},
      {"HTTPS://Service.EU-CENTRAL-1.korvane.cloud/api", "eu-central-1"},
      {"https://me-east-1.korvane.cloud", "me-east-1"},
      {"https://service.cn-north-1.korvane.cloud:443/api", "cn-north-1"},
      {"https://service.xx-none-9.korvane.cloud/api", nullptr},
      {"https://service.cn-north-1.korvane.cloud.evil.example/api", nullptr},
      {"https://user@service.cn-north-1.korvane.cloud/api", nullptr},
      {"local://sample", nullptr},
      {"custom", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto region = connections::regional_endpoint(c.endpoint);
    if (c.code) {
      // `ASSERT_TRUE` ends the test before `region->code` could be read from an empty result, and
      // the endpoint is streamed into the failure message.
      ASSERT_TRUE(region) << c.endpoint;
      EXPECT_EQ(region->code, c.code);
    } else {
      EXPECT_FALSE(region) << c.endpoint;
    }
  }
}

TEST(RegionalConnections, AreSavedDisconnectedAndReportedUnreachable) {
  ServerProcess server;
  ASSERT_TRUE(server.wait_started());
  const std::string endpoint = "https://service.cn-north-1.korvane.cloud/api";

  // The test call uses an empty name; only reachability is judged, and it fails with 503 plus a
  // readable reason.
  auto tested = api_call(server, "POST", "/api/v1/connections/test", body("", endpoint).dump());
  EXPECT_EQ(tested.status, 503);
  EXPECT_NE(tested.message().find("cannot be reached from this machine"), std::string::npos);

  // Creating the same endpoint still succeeds; the connection is stored with `connected` false
  // rather than being refused.
  auto created = api_call(server, "POST", "/api/v1/connections", body("Beijing", endpoint).dump());
  ASSERT_TRUE(created.ok()) << created.raw;
  EXPECT_FALSE(created.data()["connected"].get<bool>());
  const std::string id = created.data()["id"];

  // A reconnect and a catalog read scoped to the saved connection also fail, with 503 and 409
  // respectively.
  auto again = api_call(server, "POST", "/api/v1/connections/" + id + "/reconnect");
  EXPECT_EQ(again.status, 503);
  auto catalog = api_call(server, "GET", "/api/v1/catalog", "", id);
  EXPECT_EQ(catalog.status, 409);

  // A local connection beside it still works, and the list keeps both.
  auto local = api_call(server, "POST", "/api/v1/connections", body("Local", "local://wh").dump());
  ASSERT_TRUE(local.ok()) << local.raw;
  EXPECT_TRUE(local.data()["connected"].get<bool>());
  auto list = api_call(server, "GET", "/api/v1/connections");
  ASSERT_TRUE(list.ok());
  // The count of two relies on this test's server starting with no other saved connections.
  ASSERT_EQ(list.data().size(), 2u);

  // Another remote host is still refused outright.
  auto other =
      api_call(server, "POST", "/api/v1/connections", body("X", "https://example.com/api").dump());
  // A non-regional remote host gets 400, unlike the regional one, which is accepted and stored.
  EXPECT_EQ(other.status, 400);
  // The regional connection can still be deleted even though it never connected.
  EXPECT_TRUE(api_call(server, "DELETE", "/api/v1/connections/" + id).ok());
}

}  // namespace
}  // namespace dravik::test
