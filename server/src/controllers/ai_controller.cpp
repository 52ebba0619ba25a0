/*
 * Serves the AI assistant's HTTP routes: reading and saving the connection and advanced settings,
 * testing a connection, and relaying a chat to the configured model service. Every handler shares
 * one SettingsStore. settings_from lays request fields over the stored settings, then trims and
 * checks them. The test and the relay both resolve the endpoint against the request's local port,
 * start an UpstreamCall, wait for its headers and read the body through pump. The relay always
 * answers the page as an event stream. A streamed answer is fed through CompletionStream as its
 * bytes arrive. A plain answer is read whole and turned into frames before the stream starts.
 */
#include <chrono>

#include "ai/ai_settings.h"
#include "ai/completion_stream.h"
#include "ai/model_endpoint.h"
#include "ai/upstream_call.h"
#include "controllers/controllers.h"
#include "http/sse.h"
#include "util/log.h"

namespace dravik {

namespace {

using namespace std::chrono_literals;
using http::Json;

// How long the model service may think before its first header (reasoning models are slow to
// start), and how long a started answer may stay silent before the call is given up.
constexpr auto kHeaderTimeout = 90s;
// Also the deadline for reading a whole non-streamed answer in relay_completion.
constexpr auto kIdleTimeout = 120s;
// One budget for the whole test: waiting for the headers and reading the answer share it.
constexpr auto kTestTimeout = 15s;
// While the model is silent the stream is probed this often, so that a page that went away
// stops the model call within a few seconds.
constexpr auto kProbeInterval = 1s;
// Far beyond any real answer; a page that has to render more than this would stall.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;
// Caps error and test text read back from the service: 64 << 10 is 65536 bytes.
constexpr std::size_t kMaxErrorBytes = 64 << 10;
// Ceiling for an answer that arrives without an event-stream type. The relay reads one byte more
// than this, so it can tell an answer of exactly this size from a larger one.
constexpr std::size_t kMaxPlainAnswerBytes = std::size_t{16} << 20;

// A missing key or a non-string value gives an empty string. In settings_from this clears the
// setting instead of failing the request.
std::string text_field(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored settings with what the request names laid over them; the placeholder key (or
// none) keeps the stored key.
Result<ai::ConnectionSettings> settings_from(const ai::SettingsStore& store, const Json& body) {
  // A failure to load is passed up unchanged.
  auto stored = store.load();
  if (!stored) return stored.error();
  ai::ConnectionSettings s = stored.value();
  // A body that is not an object returns the stored settings as they are, without the trim and
  // checks below.
  if (!body.is_object()) return s;
  if (body.contains("apiUrl")) s.api_url = text_field(body, "apiUrl");
  if (body.contains("model")) s.model = text_field(body, "model");
  if (body.contains("apiKey")) {
    std::string key = text_field(body, "apiKey");
    if (key != ai::kKeptKeyPlaceholder) s.api_key = key;
  }
  // Strips spaces and tabs at both ends, and a value of only blanks becomes empty. For "  a b\t",
  // b is 2 and the last non-blank is at 4, so 4 - 2 + 1 = 3 characters remain: "a b".
  auto trim = [](std::string& v) {
    auto b = v.find_first_not_of(" \t");
    v = b == std::string::npos ? std::string() : v.substr(b, v.find_last_not_of(" \t") - b + 1);
  };
  trim(s.api_url);
  trim(s.model);
  trim(s.api_key);
  // The checks run on the merged, trimmed values, so a stored value that was never overridden can
  // fail here too.
  if (auto c = ai::check_api_key(s.api_key); !c) return c.error();
  if (auto c = ai::check_model(s.model); !c) return c.error();
  return s;
}

// Reads what is left of an answer, up to a limit and a deadline.
std::string drain(ai::UpstreamCall& call, std::size_t limit, std::chrono::milliseconds within) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + within;
  // Each pump waits up to 200 ms and appends what arrived; a false result means nothing more is
  // coming and ends the read early. The last pump can run past the deadline by up to its wait.
  while (out.size() < limit && std::chrono::steady_clock::now() < deadline)
    if (!call.pump(200ms, out)) break;
  // One pump can append past the limit, so the result is cut to exactly limit bytes.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The service's error text, read for at most 10 s and capped, with the API key hidden in case the
// service echoes it back.
std::string upstream_error_text(ai::UpstreamCall& call, const std::string& key) {
  return ai::hide_secret(drain(call, kMaxErrorBytes, 10s), key);
}

// Never fails the request: every problem becomes success false with a message, which the test
// route wraps in a 200.
Json test_connection(const ai::SettingsStore& store, const Json& body, int own_port) {
  auto fail = [](std::string message) { return Json{{"success", false}, {"message", message}}; };
  auto s = settings_from(store, body);
  if (!s) return fail(s.error().message);
  if (!s.value().complete()) return fail("Fill in the API URL, the API key and the model.");
  auto ep = ai::resolve_endpoint(s.value().api_url, own_port);
  if (!ep) return fail(ep.error().message);
  // The smallest real request: one user message, a one-token answer and no streaming, so a working
  // service replies with a single JSON document.
  Json request = {{"model", s.value().model},
                  {"messages", Json::array({{{"role", "user"}, {"content", "ping"}}})},
                  {"max_tokens", 1},
                  {"stream", false}};
  auto started = std::chrono::steady_clock::now();
  auto call = ai::UpstreamCall::start(ep.value(), s.value().api_key, request.dump(), false);
  if (!call) return fail(call.error().message);
  if (auto h = call.value()->wait_for_headers(kTestTimeout); !h) return fail(h.error().message);
  int status = call.value()->status();
  // Time left of the 15 s budget once the headers are in. Reading the body gets at least 1 s:
  // after 14.2 s spent, 800 ms are left, raised to 1 s.
  auto left = kTestTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started);
  std::string text = ai::hide_secret(
      drain(*call.value(), kMaxErrorBytes, std::max<std::chrono::milliseconds>(left, 1s)),
      s.value().api_key);
  log::info("model test against " + ep.value().host + " answered " + std::to_string(status));
  // A status outside 2xx fails with the status and at most 500 characters of the service's text,
  // or a bare full stop when there is no text.
  if (status < 200 || status >= 300)
    return fail("The model service answered " + std::to_string(status) +
                (text.empty() ? std::string(".") : ": " + text.substr(0, 500)));
  // Parsing without exceptions turns invalid JSON into a discarded value. That value is not an
  // object, so it fails the check below.
  Json answer = Json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("choices"))
    return fail("The model service answered something that is not a chat completion.");
  return Json{{"success", true}, {"message", ""}};
}

// The request the model receives: the conversation as the page sent it, the configured model
// unless the page names one, and nothing the page has no business setting.
Result<std::string> upstream_body(const Json& body, const ai::ConnectionSettings& s) {
  // Each rejection here is a 400 through bad_request.
  if (!body.is_object()) return bad_request("Send the chat as a JSON object with messages.");
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty())
    return bad_request("The chat has no messages.");
  // Only the role is checked; each message's content goes to the model exactly as the page sent
  // it.
  for (const auto& m : *messages)
    if (!m.is_object() || !m.contains("role") || !m["role"].is_string())
      return bad_request("Every chat message needs a role and a content.");
  // Streaming is always requested, whatever the page's body says.
  Json out = {{"messages", *messages}, {"stream", true}};
  std::string model = text_field(body, "model");
  out["model"] = model.empty() ? s.model : model;
  // A model named by the page passes the same check as a saved one.
  if (auto c = ai::check_model(out["model"].get<std::string>()); !c) return c.error();
  // Only these sampling and tool fields are copied. Any other key in the page's body is dropped.
  for (const char* key : {"temperature", "top_p", "max_tokens", "stop", "tools", "tool_choice"})
    if (body.contains(key)) out[key] = body[key];
  // Invalid UTF-8 in any string is replaced during dump instead of throwing.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Errors found before the event stream starts leave as the JSON envelope with a status. Once
// streaming, the only ways the page learns of trouble are frames: an error frame, or what finish
// makes of the call's failure.
void relay_completion(const ai::SettingsStore& store, const httplib::Request& req,
                      httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded())
    return http::write_envelope_error(res, 400, "The request body is not valid JSON.");
  // Only stored settings are used: a chat cannot change the URL or the key, though upstream_body
  // lets it name another model.
  auto s = store.load();
  if (!s) return http::write_envelope_error(res, s.error().status, s.error().message);
  if (!s.value().complete())
    return http::write_envelope_error(
        res, 400, "The AI assistant is not configured: fill in the API URL, key and model.");
  auto ep = ai::resolve_endpoint(s.value().api_url, req.local_port);
  if (!ep) return http::write_envelope_error(res, ep.error().status, ep.error().message);
  auto upstream = upstream_body(body, s.value());
  if (!upstream)
    return http::write_envelope_error(res, upstream.error().status, upstream.error().message);

  auto started = ai::UpstreamCall::start(ep.value(), s.value().api_key, upstream.value(), true);
  if (!started)
    return http::write_envelope_error(res, started.error().status, started.error().message);
  // Shared so that the stream callback captured below holds its own reference to the call.
  std::shared_ptr<ai::UpstreamCall> call = std::move(started.value());
  if (auto h = call->wait_for_headers(kHeaderTimeout); !h) {
    log::error("model call to " + ep.value().host + " failed: " + h.error().message);
    return http::write_envelope_error(res, h.error().status, h.error().message);
  }
  const int status = call->status();
  // Copied here so the key can be hidden in the error text read from the service.
  const std::string key = s.value().api_key;
  log::info("model call to " + ep.value().host + " answered " + std::to_string(status));
  if (status < 200 || status >= 300) {
    // The service's own status and words, so the page can say what the service said.
    res.status = status >= 400 && status <= 599 ? status : 502;
    res.set_content(upstream_error_text(*call, key), "text/plain; charset=utf-8");
    return;
  }
  if (call->content_type().find("text/event-stream") == std::string::npos) {
    // One byte over the ceiling is read to detect an answer that is too large: exactly 16 MiB
    // passes, 16 MiB plus one byte is refused.
    std::string whole = drain(*call, kMaxPlainAnswerBytes + 1, kIdleTimeout);
    if (whole.size() > kMaxPlainAnswerBytes)
      return http::write_envelope_error(res, 502, "The model's answer is too large.");
    // A service that streams without saying so still starts its lines with "data:".
    if (whole.rfind("data:", 0) != 0) {
      // A plain completion is converted before the stream starts, so a bad one can still fail with
      // an error status.
      auto frames = ai::frames_from_completion(whole);
      if (!frames)
        return http::write_envelope_error(res, frames.error().status, frames.error().message);
      http::start_event_stream(res,
                               [text = frames.value()](http::EventSink& out) { out.write(text); });
      return;
    }
    // The whole text is fed as one chunk, and finish is given no failure because the read already
    // ended.
    http::start_event_stream(res, [whole](http::EventSink& out) {
      ai::CompletionStream stream(kMaxAnswerBytes);
      std::string frames = stream.feed(whole);
      out.write(frames + stream.finish(std::nullopt));
    });
    return;
  }

  // The live relay: each round waits up to 200 ms for bytes, feeds them to CompletionStream and
  // forwards any frames it returns. The loop ends when pump reports the end or the stream reports
  // it has stopped, and only then are finish's frames written.
  http::start_event_stream(res, [call, host = ep.value().host](http::EventSink& out) {
    ai::CompletionStream stream(kMaxAnswerBytes);
    auto last_byte = std::chrono::steady_clock::now();
    auto last_write = last_byte;
    bool more = true;
    while (more) {
      std::string bytes;
      // A false result still delivers this round's bytes; the loop ends after handling them.
      more = call->pump(200ms, bytes);
      auto now = std::chrono::steady_clock::now();
      if (!bytes.empty()) {
        last_byte = now;
        std::string frames = stream.feed(bytes);
        if (!frames.empty()) {
          // A failed write means the page is gone. Returning stops reading and skips finish.
          if (!out.write(frames)) {
            log::info("the page left; the model call to " + host + " was stopped");
            return;
          }
          last_write = now;
        }
        // Once CompletionStream has seen the end of the answer, the loop stops even if the call
        // still has bytes.
        if (stream.stopped()) break;
      } else if (now - last_byte > kIdleTimeout) {
        // The answer ends with this error frame alone; finish is never called on this path.
        out.write(ai::error_frame("The model service stopped sending for " +
                                  std::to_string(kIdleTimeout.count()) +
                                  " s; the answer is cut off."));
        return;
      }
      // A keepalive goes out only after a second with nothing written. For example, frames written
      // at 0 s followed by silence give probes from about 1 s onward.
      if (now - last_write >= kProbeInterval) {
        if (!out.keepalive()) {
          log::info("the page left; the model call to " + host + " was stopped");
          return;
        }
        last_write = now;
      }
    }
    // finish gets the call's failure, if any, so a broken call and a clean end produce different
    // closing frames.
    out.write(stream.finish(call->failure()));
  });
}

}  // namespace

void register_ai_routes(http::Router& router, AppContext& ctx) {
  // One store, captured by every handler below through the shared pointer.
  auto store = std::make_shared<ai::SettingsStore>(*ctx.db, *ctx.secrets);

  router.get("/api/v1/ai-config", [store](const http::ApiRequest&) -> Result<Json> {
    auto s = store->load();
    if (!s) return s.error();
    return ai::public_view(s.value());
  });

  router.post("/api/v1/ai-config", [store](const http::ApiRequest& req) -> Result<Json> {
    if (!req.body.is_object())
      return bad_request("Send the AI settings as a JSON object with apiUrl, apiKey and model.");
    auto s = settings_from(*store, req.body);
    if (!s) return s.error();
    if (!s.value().api_url.empty()) {
      // The own-port check needs the request's port; saving only checks the form of the URL.
      if (auto ep = ai::resolve_endpoint(s.value().api_url, req.raw.local_port); !ep)
        return ep.error();
    }
    // Saved only after every check has passed; the answer is the same public view the GET route
    // returns.
    if (auto saved = store->save(s.value()); !saved) return saved.error();
    return ai::public_view(s.value());
  });

  router.get("/api/v1/ai-config/advanced",
             [store](const http::ApiRequest&) -> Result<Json> { return store->load_advanced(); });

  router.post("/api/v1/ai-config/advanced", [store](const http::ApiRequest& req) -> Result<Json> {
    if (!req.body.is_object()) return bad_request("Send the advanced settings as a JSON object.");
    // The normalised settings are stored and also returned, so the page sees what was actually
    // saved.
    Json normalised = ai::normalise_advanced(req.body);
    if (auto saved = store->save_advanced(normalised); !saved) return saved.error();
    return normalised;
  });

  // The outcome of the test is the answer: a failed test is still a successful request.
  router.raw("POST", "/api/v1/ai-chat/test",
             [store](const httplib::Request& req, httplib::Response& res) {
               Json body = Json::parse(req.body, nullptr, false);
               if (body.is_discarded())
                 return http::write_envelope_error(res, 400, "The request body is not valid JSON.");
               Json outcome = test_connection(*store, body, req.local_port);
               // Always status 200. success and message are copied to the envelope's top level,
               // and the whole outcome is also under data.
               http::write_json(res, 200,
                                Json{{"success", outcome["success"]},
                                     {"message", outcome["message"]},
                                     {"data", outcome}});
             });

  router.raw("POST", "/api/v1/ai-chat/completions",
             [store](const httplib::Request& req, httplib::Response& res) {
               // A raw route, so the handler can answer with an event stream instead of a JSON
               // envelope.
               relay_completion(*store, req, res);
             });
}

}  // namespace dravik
