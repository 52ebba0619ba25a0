/*
 * Sends one HTTP request to a started test server through its token-carrying client and turns the
 * reply into an Answer, keeping the status, the parsed envelope and the raw text.
 */
#include "api_call.h"

namespace dravik::test {

Answer api_call(const ServerProcess& server, const std::string& method, const std::string& path,
                const std::string& body, const std::string& connection) {
  auto client = server.client();
  // Raises the read timeout to 60 seconds from the 30 that client() sets, so slow statements still
  // get an answer.
  client.set_read_timeout(60, 0);
  httplib::Headers headers;
  if (!connection.empty()) headers.emplace("X-Connection-Id", connection);
  httplib::Result r = method == "GET"      ? client.Get(path, headers)
                      : method == "DELETE" ? client.Delete(path, headers)
                      : method == "PUT"    ? client.Put(path, headers, body, "application/json")
                                           : client.Post(path, headers, body, "application/json");
  Answer a;
  // No response at all leaves status 0 and an empty body, which ok() rejects.
  if (!r) return a;
  a.status = r->status;
  a.raw = r->body;
  // Parsing runs without exceptions, so a body that is not JSON becomes a discarded value, while
  // raw still holds the text for failure messages.
  a.body = nlohmann::json::parse(r->body, nullptr, false);
  return a;
}

}  // namespace dravik::test
