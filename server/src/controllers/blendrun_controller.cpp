/*
 * Connects the blendrun service to the HTTP router and gives it a way to ask the configured model
 * about an image. start_blendrun builds the single service in g_service, handing it a vision
 * function that runs ask_model with the shared settings store. register_blendrun_routes
 * dereferences g_service, so it must run after a start_blendrun that created it. stop_blendrun
 * shuts the service down and frees it. Several handlers record the request's local port, which
 * ask_model later hands to resolve_endpoint.
 */
#include <sodium.h>

#include <atomic>
#include <chrono>

#include "ai/ai_settings.h"
#include "ai/completion_stream.h"
#include "ai/model_endpoint.h"
#include "ai/upstream_call.h"
#include "blendrun/catalogue.h"
#include "blendrun/service.h"
#include "controllers/blendrun_routes.h"

namespace dravik {

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The port this server answers on, learnt from the requests, so the model relay never calls
// the server itself.
std::atomic<int> g_own_port{0};

// A relative path, joined to the data directory in start_blendrun.
constexpr const char* kDefaultLibraryPath = "workspace/knowledge/custom_operators_library.json";

std::string base64(const std::string& bytes) {
  // The encoded length includes a terminating NUL, so the string is cut back at the first NUL
  // after encoding. For example, 3 bytes give 4 characters plus the NUL.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// One chat completion with the image attached, the model's text as the answer.
Result<std::string> ask_model(const ai::SettingsStore& store, const std::string& prompt,
                              const std::string& image, const std::string& mime) {
  auto s = store.load();
  if (!s) return s.error();
  if (!s.value().complete())
    return bad_request(
        "no model is configured: set the API URL, key and model in the AI settings first");
  // g_own_port stays 0 until some handler has run learn_port.
  auto ep = ai::resolve_endpoint(s.value().api_url, g_own_port.load());
  if (!ep) return ep.error();
  // One user message with two parts: the prompt as text, and the image as a base64 data URL
  // carrying the given MIME type.
  Json content =
      Json::array({{{"type", "text"}, {"text", prompt}},
                   {{"type", "image_url"},
                    {"image_url", {{"url", "data:" + mime + ";base64," + base64(image)}}}}});
  Json request = {{"model", s.value().model},
                  {"messages", Json::array({{{"role", "user"}, {"content", content}}})},
                  {"stream", false}};
  auto call = ai::UpstreamCall::start(ep.value(), s.value().api_key, request.dump(), false);
  if (!call) return call.error();
  if (auto h = call.value()->wait_for_headers(60s); !h) return h.error();
  std::string body;
  auto deadline = std::chrono::steady_clock::now() + 120s;
  // The body is read for at most 120 s and until it reaches 4 MiB. There is no trim, so the last
  // pump can take it past that size.
  while (body.size() < (std::size_t{4} << 20) && std::chrono::steady_clock::now() < deadline)
    if (!call.value()->pump(200ms, body)) break;
  // The key is hidden before any part of the body can appear in an error message.
  body = ai::hide_secret(body, s.value().api_key);
  const int status = call.value()->status();
  if (status < 200 || status >= 300)
    return Error{
        // Only the first 300 characters of the service's text go into the error.
        502, "the model service answered " + std::to_string(status) + ": " + body.substr(0, 300)};
  Json answer = Json::parse(body, nullptr, false);
  if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() ||
      answer["choices"].empty())
    return Error{502, "the model service answered something that is not a chat completion"};
  // The first choice's message; an absent message becomes an empty object and fails the content
  // check below.
  const Json& msg = answer["choices"][0].value("message", Json::object());
  if (!msg.contains("content") || !msg["content"].is_string())
    return Error{502, "the model's answer has no text"};
  return msg["content"].get<std::string>();
}

// The last request wins; the atomic lets the vision call read the port while handlers write it.
void learn_port(const http::ApiRequest& req) { g_own_port = req.raw.local_port; }

}  // namespace

namespace {
std::unique_ptr<blendrun::Service> g_service;
}  // namespace

// The settings store here is separate from the one in the AI routes but reads the same database
// and secrets.
Status start_blendrun(AppContext& ctx) {
  auto store = std::make_shared<ai::SettingsStore>(*ctx.db, *ctx.secrets);
  blendrun::VisionCall vision = [store](const std::string& prompt, const std::string& image,
                                        const std::string& mime) {
    return ask_model(*store, prompt, image, mime);
  };
  g_service = std::make_unique<blendrun::Service>(*ctx.db, *ctx.connections, *ctx.jobs,
                                                  ctx.options.data_dir / kDefaultLibraryPath,
                                                  std::move(vision));
  // The service is created before recover runs, so it exists even when recover reports an error.
  return g_service->recover();
}

void stop_blendrun() {
  // Shutdown runs before the pointer is released, and is skipped if start_blendrun never created a
  // service.
  if (g_service) g_service->shutdown();
  g_service.reset();
}

void register_blendrun_routes(http::Router& router, AppContext&) {
  const std::string base = "/api/v1/blendrun/";
  // Bound once: every handler refers to this one service object.
  auto& svc = *g_service;

  router.get(base + "tasks", [&svc](const http::ApiRequest& req) -> Result<Json> {
    learn_port(req);
    return svc.tasks().list();
  });
  router.post(base + "tasks", [&svc](const http::ApiRequest& req) -> Result<Json> {
    learn_port(req);
    // A missing body is treated as an empty object.
    return svc.create(req.body.is_null() ? Json::object() : req.body);
  });
  router.get(base + "tasks/([^/]+)", [&svc](const http::ApiRequest& req) -> Result<Json> {
    return svc.tasks().get(req.path_param(1));
  });
  router.put(base + "tasks/([^/]+)", [&svc](const http::ApiRequest& req) -> Result<Json> {
    return svc.update(req.path_param(1), req.body);
  });
  router.del(base + "tasks/([^/]+)", [&svc](const http::ApiRequest& req) -> Result<Json> {
    if (auto s = svc.remove(req.path_param(1)); !s) return s.error();
    return Json(nullptr);
  });
  router.post(base + "tasks/([^/]+)/preview-sql",
              [&svc](const http::ApiRequest& req) -> Result<Json> {
                learn_port(req);
                return svc.preview(req.path_param(1));
              });
  router.post(base + "tasks/([^/]+)/publish", [&svc](const http::ApiRequest& req) -> Result<Json> {
    learn_port(req);
    // The publish base URL points at this server through the port the request arrived on.
    return svc.publish(req.path_param(1), "http://localhost:" + std::to_string(req.raw.local_port) +
                                              "/api/v1/queries/");
  });

  router.get(base + "operators", [&svc](const http::ApiRequest&) -> Result<Json> {
    // Built-in operators first, then each operator from the custom library.
    Json all = blendrun::builtin_operators();
    for (const auto& o : svc.library().operators()) all.push_back(o);
    return all;
  });
  router.get(base + "operators/builtin",
             [](const http::ApiRequest&) -> Result<Json> { return blendrun::builtin_operators(); });
  router.get(base + "operators/ai",
             [](const http::ApiRequest&) -> Result<Json> { return blendrun::ai_operators(); });
  router.get(base + "operators/custom",
             [&svc](const http::ApiRequest&) -> Result<Json> { return svc.library().operators(); });
  router.get(base + "operators/custom-path", [&svc](const http::ApiRequest&) -> Result<Json> {
    return Json(svc.library().path().string());
  });
  // Answers with the same library path as custom-path.
  router.get(base + "operators/default-path", [&svc](const http::ApiRequest&) -> Result<Json> {
    return Json(svc.library().path().string());
  });
  router.post(base + "operators/reload", [&svc](const http::ApiRequest&) -> Result<Json> {
    if (auto s = svc.library().reload(); !s) return s.error();
    // Reload errors are returned. On success, the answer is the number of operators now loaded.
    return Json{{"operatorCount", svc.library().operators().size()}};
  });
  router.post(base + "operators/upload", [&svc](const http::ApiRequest& req) -> Result<Json> {
    if (req.body.is_null()) return bad_request("The upload is empty; send the library's JSON.");
    auto n = svc.library().upload(req.body);
    if (!n) return n.error();
    return Json{{"path", svc.library().path().string()}, {"operatorCount", n.value()}};
  });

  router.get(base + "tables/([^/]+)/context", [&svc](const http::ApiRequest& req) -> Result<Json> {
    std::string connection = req.query("connectionId");
    // The connectionId query parameter wins; the request's own connection id is the fallback.
    if (connection.empty()) connection = req.connection_id();
    return svc.table_context(connection, req.query("project"), req.query("schemaName"),
                             req.path_param(1));
  });
}

}  // namespace dravik
