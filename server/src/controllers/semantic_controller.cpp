/*
 * Serves the HTTP API for semantic packages: listing, reading, compiling and editing stored
 * packages part by part or item by item, and a wizard that drafts a package from warehouse tables,
 * enhances it with the AI model, and publishes it. One SemanticService is shared by every route
 * handler and holds the package store, the wizard's drafts in memory and one cancel flag per
 * running enhancement, the last two behind a single mutex. The wizard's calls follow an order:
 * build/draft stores a Build and returns its buildId; build/enhance and its stream form look the
 * draft up by that id and register a cancel flag that build/enhance/cancel can set; build/publish
 * compiles the documents and only then writes them. The built-in package "system" is assembled in
 * code, can be read and compiled, and is refused by every write.
 */
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "ai/ai_settings.h"
#include "controllers/controllers.h"
#include "http/sse.h"
#include "semantic/builtin.h"
#include "semantic/compile.h"
#include "semantic/documents.h"
#include "semantic/draft.h"
#include "semantic/enhance.h"
#include "semantic/probe.h"
#include "semantic/store.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/random.h"

namespace dravik {

namespace {

using http::Json;
using semantic::Documents;
using semantic::PackageStore;

// Upper bound on drafts kept in memory; remember evicts the oldest ones once the map grows past
// it.
constexpr std::size_t kMaxBuilds = 32;

using util::now_ms;

std::string field(const Json& body, const char* key) { return semantic::text_of(body, key); }

std::vector<std::string> string_list(const Json& body, const char* key) {
  return semantic::text_list(body, key);
}

// A draft kept between the wizard's steps: what it was built from and what it holds.
struct Build {
  // Domain id the draft was requested for.
  std::string domain;
  // Connection and project the draft was probed from; enhance and publish fall back to it when the
  // request names no connection.
  semantic::Source source;
  std::vector<std::string> tables;
  // The drafted documents, used by enhance when the request sends no currentDocs.
  Documents docs;
  // Set by remember, not by the caller; the eviction in remember compares it.
  std::int64_t created_ms = 0;
};

// Shared state behind all routes. Only builds_ and runs_ are locked by mutex_; store_ is used
// without that lock.
class SemanticService {
 public:
  // Packages live under <workspace root>/knowledge/semantic/domains. A failed prepare is only
  // logged, so the service still starts and later store calls report their own errors.
  explicit SemanticService(AppContext& ctx)
      : ctx_(ctx), store_(ctx.workspace->root() / "knowledge" / "semantic" / "domains") {
    if (auto s = store_.prepare(); !s) log::error(s.error().message);
  }

  PackageStore& store() { return store_; }
  AppContext& ctx() { return ctx_; }

  // The built-in package is recognised by id alone.
  static bool is_system(const std::string& id) { return id == semantic::kSystemDomain; }

  // The system id is refused with 403 before the id's format is checked, so it never reaches the
  // store.
  Status writable(const std::string& id) {
    if (is_system(id)) return Error{403, "The built-in package \"system\" is read-only."};
    return semantic::check_domain_id(id);
  }

  // The package as stored, the built-in one included.
  Result<semantic::StoredPackage> read(const std::string& id) {
    // The system package is rebuilt on every read from the built-in documents; it carries no
    // compiled record, and its source stays empty when no matching connection exists.
    if (is_system(id)) {
      semantic::StoredPackage p;
      p.docs = semantic::system_package();
      if (auto c = system_connection()) p.source = *c;
      return p;
    }
    return store_.read(id);
  }

  // The first connection whose endpoint and project both equal the system constants wins; nullopt
  // when there is none.
  std::optional<semantic::Source> system_connection() {
    for (const auto& c : ctx_.connections->list())
      if (c.endpoint == semantic::kSystemEndpoint && c.project == semantic::kSystemProject)
        return semantic::Source{c.id, c.project};
    return std::nullopt;
  }

  // A reader of the source's warehouse; the source must name a connected connection.
  Result<semantic::Probe> probe(const semantic::Source& source) {
    // An empty connection id is refused before any lookup, so packages created without a
    // connection fail here with 400.
    if (source.connection_id.empty())
      return bad_request("The package names no connection; choose one and try again.");
    auto bound = ctx_.connections->bound(source.connection_id);
    if (!bound) return bound.error();
    // A source without a project uses the connection record's own project.
    std::string project = source.project.empty() ? bound.value().record.project : source.project;
    // The project is checked against the engine before the Probe is built, so a missing project is
    // a 404 here rather than a failure during compile or draft.
    if (!bound.value().engine->has_project(project))
      return not_found("The project " + project + " does not exist in this connection.");
    return semantic::Probe(bound.value().engine, project);
  }

  // Takes the build by value and stores it under a fresh random id of the form build_ followed by
  // hex. After inserting, it removes entries with the smallest created_ms one at a time by a
  // linear scan until at most kMaxBuilds remain; with 33 entries exactly one is removed.
  std::string remember(Build build) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string id = "build_" + util::random_hex(8);
    build.created_ms = now_ms();
    builds_[id] = std::move(build);
    while (builds_.size() > kMaxBuilds) {
      auto oldest = builds_.begin();
      for (auto it = builds_.begin(); it != builds_.end(); ++it)
        if (it->second.created_ms < oldest->second.created_ms) oldest = it;
      builds_.erase(oldest);
    }
    return id;
  }

  // Returns a copy, so the caller keeps nothing that points into builds_ after the lock is
  // released.
  std::optional<Build> build(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = builds_.find(id);
    if (it == builds_.end()) return std::nullopt;
    return it->second;
  }

  // One cancel flag per running enhancement, keyed by its build id.
  std::shared_ptr<std::atomic<bool>> start_run(const std::string& build_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each start makes a new flag and replaces any flag already kept for that build id; an earlier
    // run still holds its own pointer and is no longer reachable by cancel_run.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    runs_[build_id] = flag;
    return flag;
  }
  // Erases only when the map still holds this run's flag, so a run that finishes after a newer one
  // started under the same build id does not drop the newer run's entry.
  void end_run(const std::string& build_id, const std::shared_ptr<std::atomic<bool>>& flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = runs_.find(build_id);
    if (it != runs_.end() && it->second == flag) runs_.erase(it);
  }
  // Sets the flag that the running enhancement was given by reference; returns false when no run
  // is registered under that id.
  bool cancel_run(const std::string& build_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = runs_.find(build_id);
    if (it == runs_.end()) return false;
    *it->second = true;
    return true;
  }

  // Settings are loaded from the database and secrets on every call. Incomplete settings give 400,
  // and the API URL is resolved against this server's own port.
  Result<semantic::ModelAccess> model(int own_port) {
    ai::SettingsStore settings(*ctx_.db, *ctx_.secrets);
    auto s = settings.load();
    if (!s) return s.error();
    if (!s.value().complete())
      return bad_request("The AI assistant is not configured: fill in the API URL, key and model.");
    auto ep = ai::resolve_endpoint(s.value().api_url, own_port);
    if (!ep) return ep.error();
    return semantic::ModelAccess{s.value(), ep.value()};
  }

 private:
  AppContext& ctx_;
  PackageStore store_;
  std::mutex mutex_;
  // Drafts by build id; std::map keeps them in id order, which the eviction loop does not rely on.
  std::map<std::string, Build> builds_;
  // Cancel flags by build id, shared with the running enhancement so it can see the flag even
  // after the entry is erased.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> runs_;
};

// The package document as the workbench reads it.
Json detail_of(const std::string& id, const semantic::StoredPackage& p, bool system) {
  // Starts from the package's JSON form of the documents and adds the fields the workbench reads,
  // some of them under two names.
  Json out = semantic::package_from_documents(p.docs);
  const Json& pack = out["pack"];
  // Name comes from pack.name, else pack.domain, else the domain id itself.
  std::string name = semantic::first_text(pack, {"name", "domain"});
  if (name.empty()) name = id;
  out["domain"] = id;
  out["domainId"] = id;
  out["name"] = name;
  out["packName"] = name;
  out["description"] = semantic::text_of(pack, "description");
  // Status rule: the system package is "system"; a stored package is "published" only when its
  // last compile record has ok true; otherwise "draft", including a package that was never
  // compiled.
  std::string status = system                                           ? "system"
                       : (p.compiled && p.compiled->value("ok", false)) ? "published"
                                                                        : "draft";
  out["packStatus"] = status;
  out["status"] = status;
  out["connectionId"] = p.source.connection_id;
  out["project"] = p.source.project;
  // Playbooks without prompts of their own show the ones the last compile built.
  Json prompts = system       ? semantic::build_suggested_prompts(p.docs)
                 : p.compiled ? p.compiled->value("suggestedPrompts", Json::array())
                              : Json::array();
  // Only scenario objects with no suggestedPrompts of their own are filled in. Each one is matched
  // to prompt entries by scenarioId against its id or, failing that, its name, and the prompt
  // texts are copied; when several entries match, the last one wins.
  for (auto& s : out["playbooks"]["scenarios"]) {
    if (!s.is_object() || !semantic::text_list(s, "suggestedPrompts").empty()) continue;
    std::string sid = semantic::first_text(s, {"id", "name"});
    for (const auto& c : prompts)
      if (c.value("scenarioId", "") == sid) {
        Json texts = Json::array();
        for (const auto& pr : c["prompts"]) texts.push_back(pr.value("prompt", ""));
        s["suggestedPrompts"] = texts;
      }
  }
  // The compile summary appears only for packages that have a compile record, so the system
  // package never shows one.
  if (p.compiled)
    out["compiled"] = {{"ok", p.compiled->value("ok", false)},
                       {"compiledAt", p.compiled->value("compiledAt", 0)},
                       {"errors", p.compiled->value("errors", Json::array())}};
  return out;
}

// Compiles one package against its warehouse. For a stored package only the compile record is
// written: Update mode with no documents and no new source. The system package is compiled but
// nothing is stored.
Result<Json> compile_one(SemanticService& svc, const std::string& id) {
  auto pkg = svc.read(id);
  if (!pkg) return pkg.error();
  auto probe = svc.probe(pkg.value().source);
  if (!probe) return probe.error();
  Json compiled = semantic::compile_package(pkg.value().docs, probe.value());
  if (!SemanticService::is_system(id)) {
    auto saved = svc.store().write(id, {}, PackageStore::Mode::Update, std::nullopt, compiled);
    if (!saved) return saved.error();
  }
  return Json{{"domain", id},
              {"ok", compiled["ok"]},
              {"errors", compiled["errors"]},
              {"errorLines", compiled["errorLines"]},
              {"warnings", compiled["warnings"]},
              {"warningLines", compiled["warningLines"]}};
}

// Probes the source first, so connection and project errors surface before any drafting.
Result<semantic::Draft> draft_for(SemanticService& svc, const semantic::Source& source,
                                  semantic::DraftRequest request) {
  auto probe = svc.probe(source);
  if (!probe) return probe.error();
  return semantic::build_draft(probe.value(), request);
}

// The parts a scope list names, in the package's own order; unknown names are refused.
Result<std::vector<std::string>> scopes_of(const Json& body) {
  // enhanceScope may be one string or an array of strings; array elements that are not strings are
  // ignored.
  std::vector<std::string> wanted;
  auto it = body.find("enhanceScope");
  if (it != body.end() && it->is_string()) {
    wanted.push_back(it->get<std::string>());
  } else if (it != body.end() && it->is_array()) {
    for (const auto& s : *it)
      if (s.is_string()) wanted.push_back(s.get<std::string>());
  }
  std::vector<std::string> parts;
  for (const auto& w : wanted) {
    std::string p = semantic::scope_part(w);
    // Any name scope_part does not know rejects the whole request; names that map to a part
    // already chosen are dropped.
    if (p.empty()) return bad_request("Unknown enhancement scope \"" + w + "\".");
    if (std::find(parts.begin(), parts.end(), p) == parts.end()) parts.push_back(p);
  }
  if (parts.empty()) return bad_request("Choose at least one part to enhance.");
  // The result follows the order of semantic::parts(), not the request's order, so two requests
  // naming the same parts in different orders produce the same list.
  std::vector<std::string> ordered;
  for (const auto& spec : semantic::parts())
    if (std::find(parts.begin(), parts.end(), spec.file) != parts.end())
      ordered.push_back(spec.file);
  return ordered;
}

// Everything an enhancement needs, gathered by enhance_input before any model call.
struct EnhanceInput {
  std::string build_id;
  Documents docs;
  std::vector<std::string> scopes;
  semantic::Source source;
  semantic::ModelAccess model;
};

// Validates the body and resolves inputs in order of precedence. Documents come from currentDocs,
// else from the remembered draft. The source comes from the request, else the draft, else the
// stored package named by domain. The model comes last, so a body error is reported before an AI
// configuration error.
Result<EnhanceInput> enhance_input(SemanticService& svc, const http::ApiRequest& req) {
  const Json& body = req.body;
  if (!body.is_object()) return bad_request("Send the enhancement as a JSON object.");
  EnhanceInput in;
  in.build_id = field(body, "buildId");
  if (in.build_id.empty()) return bad_request("The enhancement needs a buildId.");
  auto scopes = scopes_of(body);
  if (!scopes) return scopes.error();
  in.scopes = scopes.value();
  // The draft is optional here: with currentDocs a buildId that is not remembered is accepted and
  // serves only as the cancel key.
  auto build = svc.build(in.build_id);
  if (body.contains("currentDocs") && body["currentDocs"].is_object()) {
    auto docs = semantic::documents_from_package(body["currentDocs"]);
    if (!docs) return docs.error();
    in.docs = docs.value();
  } else if (build) {
    in.docs = build->docs;
  } else {
    return bad_request("Send the documents to enhance as currentDocs.");
  }
  in.source = {field(body, "connectionId"), field(body, "project")};
  if (in.source.connection_id.empty() && build) in.source = build->source;
  std::string domain = field(body, "domain");
  if (in.source.connection_id.empty() && !domain.empty())
    if (auto pkg = svc.read(domain)) in.source = pkg.value().source;
  auto model = svc.model(req.raw.local_port);
  if (!model) return model.error();
  in.model = model.value();
  return in;
}

// Reports the parts twice: as given, and in upper snake case.
Json summary_of(const semantic::EnhanceResult& r) {
  // Each uppercase letter gets an underscore before it and every letter is uppercased, for example
  // verifiedQueries becomes VERIFIED_QUERIES and terms becomes TERMS.
  auto upper = [](const std::vector<std::string>& parts) {
    Json out = Json::array();
    for (const auto& p : parts) {
      std::string u;
      for (char c : p) {
        if (std::isupper(static_cast<unsigned char>(c))) u += '_';
        u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      out.push_back(u);
    }
    return out;
  };
  return {{"enhancedScopes", upper(r.enhanced)},
          {"fallbackScopes", upper(r.fallback)},
          {"enhancedParts", r.enhanced},
          {"fallbackParts", r.fallback}};
}

// Registers every route with the same shared service; each lambda holds a copy of the shared_ptr,
// which keeps the service alive.
void register_routes(http::Router& router, std::shared_ptr<SemanticService> svc) {
  const std::string kb = "/api/v1/knowledge/semantic";
  const std::string sem = "/api/v1/semantic";
  // Domain ids in paths are lowercase letters, digits and underscores, 1 to 64 characters, and are
  // read back as path_param(1).
  const std::string domain_re = "([a-z0-9_]{1,64})";
  // The single-file GET and PUT below match part names only from this list and use find_part's
  // result without checking it, so every name here must be one that find_part knows.
  const std::string file_re =
      "(pack|terms|metrics|entities|joins|verifiedQueries|playbooks|"
      "causalTemplates|interfaces|checks)";

  // The system package is listed first, then every stored id; a stored package that cannot be read
  // is logged and left out rather than failing the list.
  router.get(kb + "/available-domains", [svc](const http::ApiRequest&) -> Result<Json> {
    Json domains = Json::array();
    const Json& pack = semantic::system_package().at("pack");
    domains.push_back({{"id", "system"},
                       {"name", semantic::text_of(pack, "name")},
                       {"description", semantic::text_of(pack, "description")},
                       {"status", "system"}});
    for (const auto& id : svc->store().list()) {
      auto p = svc->store().read(id);
      if (!p) {
        log::error("semantic package " + id + " cannot be read: " + p.error().message);
        continue;
      }
      Json d = detail_of(id, p.value(), false);
      domains.push_back({{"id", id},
                         {"name", d["name"]},
                         {"description", d["description"]},
                         {"status", d["status"]}});
    }
    return Json{{"domains", domains}};
  });

  router.get(kb + "/suggested-prompts", [svc](const http::ApiRequest& req) -> Result<Json> {
    std::vector<std::string> ids;
    std::string list = req.query("domains");
    // Splits the domains query on commas; the loop runs while start is at most the string's size
    // so the last segment is kept, and empty segments are skipped, so "a,,b," yields a and b.
    for (std::size_t start = 0; start <= list.size();) {
      auto comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      std::string id = list.substr(start, comma - start);
      if (!id.empty()) ids.push_back(id);
      start = comma + 1;
    }
    Json domains = Json::array();
    for (const auto& id : ids) {
      // Invalid ids, unreadable packages and packages with no prompts are skipped silently, so the
      // response holds only domains that have prompts.
      if (!semantic::check_domain_id(id)) continue;
      auto p = svc->read(id);
      if (!p) continue;
      bool system = SemanticService::is_system(id);
      // Prompts come from a compile; a package never compiled has none yet.
      Json scenarios = system ? semantic::build_suggested_prompts(p.value().docs)
                       : p.value().compiled
                           ? p.value().compiled->value("suggestedPrompts", Json::array())
                           : Json::array();
      if (scenarios.empty()) continue;
      Json d = detail_of(id, p.value(), system);
      domains.push_back({{"domainId", id}, {"domainName", d["name"]}, {"scenarios", scenarios}});
    }
    return Json{{"domains", domains}};
  });

  router.get(kb + "/domain-detail", [svc](const http::ApiRequest& req) -> Result<Json> {
    std::string id = req.query("domain");
    if (auto s = semantic::check_domain_id(id); !s) return s.error();
    auto p = svc->read(id);
    if (!p) return p.error();
    return detail_of(id, p.value(), SemanticService::is_system(id));
  });

  // A non-object body is treated as empty, which makes it a single-domain compile whose empty id
  // fails the id check.
  router.post(kb + "/compile", [svc](const http::ApiRequest& req) -> Result<Json> {
    const Json& body = req.body.is_object() ? req.body : Json::object();
    std::vector<std::string> ids;
    // allDomains compiles each id in the store's list; otherwise exactly one checked id.
    if (body.value("allDomains", false)) {
      ids = svc->store().list();
    } else {
      std::string id = field(body, "domain");
      if (auto s = semantic::check_domain_id(id); !s) return s.error();
      ids.push_back(id);
    }
    Json results = Json::array(), errors = Json::array();
    bool ok = true;
    for (const auto& id : ids) {
      auto r = compile_one(*svc, id);
      if (!r) {
        // With one domain a failure is returned as the request's error; with several it is
        // recorded under the domain's id and the rest still compile.
        if (ids.size() == 1) return r.error();
        ok = false;
        errors.push_back(id + ": " + r.error().message);
        continue;
      }
      // A compile that ran but reported errors also clears the overall flag, with each error
      // prefixed by its domain id.
      if (!r.value()["ok"].get<bool>()) {
        ok = false;
        for (const auto& e : r.value()["errors"])
          errors.push_back(id + ": " + e.get<std::string>());
      }
      results.push_back(r.value());
    }
    // Compiling is done synchronously, so the task id is a fresh random label and the status is
    // always completed.
    return Json{{"taskId", "compile_" + util::random_hex(6)},
                {"status", "completed"},
                {"compiled", ok},
                {"results", results},
                {"errors", errors}};
  });

  // Domains and their files.
  router.post(sem + "/domains", [svc](const http::ApiRequest& req) -> Result<Json> {
    if (!req.body.is_object()) return bad_request("Send the new package as a JSON object.");
    // The id may arrive as domain, domainId or id, the first non-empty one being used.
    std::string id = semantic::first_text(req.body, {"domain", "domainId", "id"});
    if (auto s = svc->writable(id); !s) return s.error();
    std::string name = field(req.body, "name");
    Documents docs;
    // A new package starts with the pack part only; the name defaults to the id.
    docs["pack"] = {{"domain", id},
                    {"name", name.empty() ? id : name},
                    {"description", field(req.body, "description")},
                    {"defaultTables", string_list(req.body, "defaultTables")}};
    semantic::Source source{field(req.body, "connectionId"), field(req.body, "project")};
    // Create mode, with the connection and project from the request stored as the package's
    // source.
    auto written = svc->store().write(id, docs, PackageStore::Mode::Create, source, std::nullopt);
    if (!written) return written.error();
    return Json{{"domain", id}, {"writtenFiles", written.value()}};
  });

  // Several parts saved as one unit: all of them or, on any failure, none.
  router.put(sem + "/domains/" + domain_re, [svc](const http::ApiRequest& req) -> Result<Json> {
    std::string id = req.path_param(1);
    if (auto s = svc->writable(id); !s) return s.error();
    if (!req.body.is_object()) return bad_request("Send the parts to save as a JSON object.");
    Documents docs;
    // Every key must name a package part and normalise cleanly; the first bad one rejects the
    // request before anything is written, so the write below gets either every part or none.
    for (auto it = req.body.begin(); it != req.body.end(); ++it) {
      const auto* part = semantic::find_part(it.key());
      if (!part) return bad_request("\"" + it.key() + "\" is not a part of a package.");
      auto n = semantic::normalise_part(*part, it.value());
      if (!n) return n.error();
      docs[part->file] = n.value();
    }
    auto written =
        svc->store().write(id, docs, PackageStore::Mode::Update, std::nullopt, std::nullopt);
    if (!written) return written.error();
    return Json{{"domain", id}, {"writtenFiles", written.value()}};
  });

  router.del(sem + "/domains/" + domain_re, [svc](const http::ApiRequest& req) -> Result<Json> {
    std::string id = req.path_param(1);
    if (auto s = svc->writable(id); !s) return s.error();
    // The id is checked writable first, so the system package cannot be deleted.
    if (auto s = svc->store().remove(id); !s) return s.error();
    return Json{{"domain", id}, {"deleted", true}};
  });

  // Single terms and metrics.
  for (const std::string kind : {"terms", "metrics"}) {
    const std::string list_re = sem + "/domains/" + domain_re + "/" + kind;
    // The item id is any segment without a slash and is read back as path_param(2).
    const std::string item_re = list_re + "/([^/]+)";
    const std::string prefix = kind == "terms" ? "term" : "metric";
    // Read, change, write for one list. The system package is refused by writable before the store
    // is read. The change edits the list in place, the write stores only that part, and the
    // response returns the whole list after the change.
    auto mutate = [svc, kind](const std::string& id,
                              const std::function<Status(Json & list)>& change) -> Result<Json> {
      if (auto s = svc->writable(id); !s) return s.error();
      auto pkg = svc->store().read(id);
      if (!pkg) return pkg.error();
      // The list is a reference into the package's documents, which is why docs[kind] on the next
      // lines already holds the change.
      Json& list = semantic::mutable_items(pkg.value().docs, kind);
      if (auto s = change(list); !s) return s.error();
      Documents one{{kind, pkg.value().docs[kind]}};
      auto written =
          svc->store().write(id, one, PackageStore::Mode::Update, std::nullopt, std::nullopt);
      if (!written) return written.error();
      return Json{{kind, list}};
    };
    // Returns the first item whose id matches, or null.
    auto find = [](Json& list, const std::string& item) -> Json* {
      for (auto& x : list)
        if (semantic::text_of(x, "id") == item) return &x;
      return nullptr;
    };
    router.post(list_re, [mutate, prefix, find](const http::ApiRequest& req) -> Result<Json> {
      Json item = req.body;
      if (!item.is_object()) return bad_request("Send the item as a JSON object.");
      // An item without an id gets the prefix, an underscore and the current time in milliseconds,
      // for example term_ followed by that number.
      if (semantic::text_of(item, "id").empty())
        item["id"] = prefix + "_" + std::to_string(now_ms());
      Json added = item;
      auto r = mutate(req.path_param(1), [&](Json& list) -> Status {
        // An id already in the list is a 409 and nothing is written.
        if (find(list, item["id"].get<std::string>()))
          return Error{409, "An item with the id " + item["id"].get<std::string>() + " exists."};
        list.push_back(item);
        return {};
      });
      if (!r) return r.error();
      return added;
    });
    router.put(item_re, [mutate, find](const http::ApiRequest& req) -> Result<Json> {
      Json item = req.body;
      std::string item_id = req.path_param(2);
      if (!item.is_object()) return bad_request("Send the item as a JSON object.");
      // The id in the path wins over any id in the body, and the stored item is replaced whole,
      // not merged.
      item["id"] = item_id;
      auto r = mutate(req.path_param(1), [&](Json& list) -> Status {
        Json* old = find(list, item_id);
        if (!old) return not_found("No item " + item_id + ".");
        *old = item;
        return {};
      });
      if (!r) return r.error();
      return item;
    });
    router.del(item_re, [mutate, find](const http::ApiRequest& req) -> Result<Json> {
      std::string item_id = req.path_param(2);
      return mutate(req.path_param(1), [&](Json& list) -> Status {
        // Missing ids are a 404; otherwise every item with that id is dropped, duplicates
        // included, and the response is the remaining list.
        if (!find(list, item_id)) return not_found("No item " + item_id + ".");
        Json kept = Json::array();
        for (auto& x : list)
          if (semantic::text_of(x, "id") != item_id) kept.push_back(x);
        list = kept;
        return {};
      });
    });
  }

  router.get(sem + "/domains/" + domain_re + "/" + file_re,
             [svc](const http::ApiRequest& req) -> Result<Json> {
               auto p = svc->read(req.path_param(1));
               if (!p) return p.error();
               // The part name was matched by file_re, so only known part names reach this lookup.
               return p.value().docs.at(req.path_param(2));
             });

  router.put(sem + "/domains/" + domain_re + "/" + file_re,
             [svc](const http::ApiRequest& req) -> Result<Json> {
               std::string id = req.path_param(1);
               if (auto s = svc->writable(id); !s) return s.error();
               const auto* part = semantic::find_part(req.path_param(2));
               // The body is normalised like a part in the multi-part PUT, and only this part is
               // written.
               auto n = semantic::normalise_part(*part, req.body);
               if (!n) return n.error();
               Documents one{{part->file, n.value()}};
               auto written = svc->store().write(id, one, PackageStore::Mode::Update, std::nullopt,
                                                 std::nullopt);
               if (!written) return written.error();
               return Json{{"domain", id}, {"writtenFiles", written.value()}};
             });

  router.get(sem + "/check-definitions",
             [](const http::ApiRequest&) -> Result<Json> { return semantic::check_definitions(); });

  // The wizard's steps.
  router.post(sem + "/build/draft", [svc](const http::ApiRequest& req) -> Result<Json> {
    const Json& body = req.body;
    if (!body.is_object()) return bad_request("Send the draft request as a JSON object.");
    semantic::DraftRequest r;
    r.domain = field(body, "domain");
    if (auto s = semantic::check_domain_id(r.domain); !s) return s.error();
    r.name = field(body, "name");
    r.description = field(body, "description");
    r.tables = string_list(body, "selectedTables");
    // FULL sampling asks for 2000 sample rows; any other mode leaves the request's default.
    if (field(body, "samplingMode") == "FULL") r.sample_rows = 2000;
    semantic::Source source{field(body, "connectionId"), field(body, "project")};
    // Steady clock, used only for the duration in the log line.
    auto started = std::chrono::steady_clock::now();
    auto draft = draft_for(*svc, source, r);
    if (!draft) return draft.error();
    Build b;
    b.domain = r.domain;
    b.source = source;
    b.tables = r.tables;
    b.docs = draft.value().docs;
    // The draft is remembered only after it succeeds, so a failed draft uses none of the
    // kMaxBuilds slots.
    std::string build_id = svc->remember(b);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    log::info("semantic draft " + build_id + " of " + std::to_string(r.tables.size()) +
              " table(s) in " + std::to_string(ms) + " ms");
    return Json{{"buildId", build_id},
                {"domain", r.domain},
                {"docs", semantic::package_from_documents(draft.value().docs)},
                {"generationLog", draft.value().log},
                {"warnings", draft.value().warnings}};
  });

  router.post(sem + "/build/enhance", [svc](const http::ApiRequest& req) -> Result<Json> {
    auto in = enhance_input(*svc, req);
    if (!in) return in.error();
    // A failed probe does not stop the enhancement; the enhancer gets a null probe instead.
    auto probe = svc->probe(in.value().source);
    // The flag is registered before the model is called so build/enhance/cancel can reach this run
    // while it blocks.
    auto flag = svc->start_run(in.value().build_id);
    auto result = semantic::enhance_package(in.value().docs, in.value().scopes, in.value().model,
                                            probe ? &probe.value() : nullptr, *flag,
                                            [](std::string_view, const Json&) { return true; });
    // Unregistered before the error check, so the flag goes away whether the run succeeded or
    // failed.
    svc->end_run(in.value().build_id, flag);
    if (result.error) return Error{502, *result.error};
    return Json{{"docs", semantic::package_from_documents(result.docs)},
                {"enhancementSummary", summary_of(result)}};
  });

  router.raw(
      "POST", sem + "/build/enhance/stream",
      [svc](const httplib::Request& raw, httplib::Response& res) {
        // A raw route gets the unparsed body; parsing without exceptions turns bad JSON into a
        // plain 400 envelope instead of an event stream.
        Json body = Json::parse(raw.body, nullptr, false);
        if (body.is_discarded())
          return http::write_envelope_error(res, 400, "The request body is not valid JSON.");
        http::ApiRequest req{raw, body};
        auto in = enhance_input(*svc, req);
        // Every stream ends with complete or error, refusals included.
        if (!in) {
          std::string message = in.error().message;
          http::start_event_stream(res, [message](http::EventSink& out) {
            out.typed("error", {{"error", message}});
          });
          return;
        }
        // The input moves into a shared_ptr so the stream callback owns it for as long as it runs.
        auto input = std::make_shared<EnhanceInput>(std::move(in.value()));
        // Registered before the stream starts, so a cancel that arrives right after the request
        // can already find the flag.
        auto flag = svc->start_run(input->build_id);
        http::start_event_stream(res, [svc, input, flag](http::EventSink& out) {
          auto probe = svc->probe(input->source);
          auto result = semantic::enhance_package(
              input->docs, input->scopes, input->model, probe ? &probe.value() : nullptr, *flag,
              [&out](std::string_view type, const Json& data) { return out.typed(type, data); });
          svc->end_run(input->build_id, flag);
          if (result.error) {
            // The error event also names the scope that failed.
            out.typed("error", {{"error", *result.error}, {"scope", result.error_scope}});
            return;
          }
          // Unlike build/enhance, the complete event carries the part names as they are, without
          // the upper-case forms.
          out.typed("complete", {{"enhancedScopes", result.enhanced},
                                 {"fallbackScopes", result.fallback},
                                 {"docs", semantic::package_from_documents(result.docs)}});
        });
      });

  router.post(sem + "/build/enhance/cancel", [svc](const http::ApiRequest& req) -> Result<Json> {
    std::string id = field(req.body, "buildId");
    if (id.empty()) return bad_request("Name the enhancement to cancel by its buildId.");
    // cancelled is false when no enhancement is registered under that build id.
    return Json{{"buildId", id}, {"cancelled", svc->cancel_run(id)}};
  });

  router.post(sem + "/build/publish", [svc](const http::ApiRequest& req) -> Result<Json> {
    const Json& body = req.body;
    if (!body.is_object()) return bad_request("Send the package to publish as a JSON object.");
    std::string id = field(body, "domain");
    if (auto s = svc->writable(id); !s) return s.error();
    const bool replace = body.value("replace", false);
    // Without replace, an existing package is a 409 before the body's documents are even read.
    if (!replace && svc->store().exists(id))
      return Error{409, "A semantic package \"" + id +
                            "\" already exists; choose to replace it to publish over it."};
    if (!body.contains("finalDocs") || !body["finalDocs"].is_object())
      return bad_request("Send the package to publish as finalDocs.");
    auto docs = semantic::documents_from_package(body["finalDocs"]);
    if (!docs) return docs.error();
    // The pack's domain is forced to the id being published, whatever the documents say.
    docs.value()["pack"]["domain"] = id;
    // The package's warehouse: the draft's, else what the request or the stored package says.
    semantic::Source source{field(body, "connectionId"), field(body, "project")};
    // Source precedence: the request's connection, then the remembered draft's, then the source
    // already stored for the id.
    if (auto b = svc->build(field(body, "buildId")); b && source.connection_id.empty())
      source = b->source;
    if (source.connection_id.empty())
      if (auto old = svc->store().read(id)) source = old.value().source;
    // Compiling is on unless compileAfterPublish is present, not null and false.
    const bool compile = !body.contains("compileAfterPublish") ||
                         body["compileAfterPublish"].is_null() ||
                         body.value("compileAfterPublish", true);
    std::optional<Json> compiled;
    Json errors = Json::array(), error_lines = Json::array(), warnings = Json::array(),
         warning_lines = Json::array();
    if (compile) {
      // Compiled before anything is written: a package that does not compile is not published.
      auto probe = svc->probe(source);
      if (!probe) {
        errors.push_back(probe.error().message);
      } else {
        compiled = semantic::compile_package(docs.value(), probe.value());
        for (const auto& e : (*compiled)["errors"]) errors.push_back(e);
        error_lines = (*compiled)["errorLines"];
        warnings = (*compiled)["warnings"];
        warning_lines = (*compiled)["warningLines"];
      }
      // A refused publish is still a successful response with published false and no files
      // written, carrying the compile's errors and warnings.
      if (!errors.empty())
        return Json{{"published", false},
                    {"compiled", false},
                    {"writtenFiles", Json::array()},
                    {"errors", errors},
                    {"errorLines", error_lines},
                    {"warnings", warnings},
                    {"warningLines", warning_lines}};
    }
    // Replace mode only when asked; otherwise Create. compiled stays empty when compiling was
    // turned off, so no compile record is written.
    auto written = svc->store().write(
        id, docs.value(), replace ? PackageStore::Mode::Replace : PackageStore::Mode::Create,
        source, compiled);
    if (!written) return written.error();
    log::info("semantic package " + id + " published (" + std::to_string(written.value().size()) +
              " files)");
    return Json{{"published", true},    {"compiled", compiled.has_value()},
                {"domain", id},         {"writtenFiles", written.value()},
                {"errors", errors},     {"errorLines", error_lines},
                {"warnings", warnings}, {"warningLines", warning_lines}};
  });

  // Drafts the requested tables with the package's current tables as context and writes nothing;
  // the client decides what to merge.
  router.post(sem + "/build/add-tables", [svc](const http::ApiRequest& req) -> Result<Json> {
    std::string id = field(req.body, "domain");
    if (auto s = svc->writable(id); !s) return s.error();
    auto pkg = svc->store().read(id);
    if (!pkg) return pkg.error();
    semantic::DraftRequest r;
    r.domain = id;
    r.tables = string_list(req.body, "tables");
    r.context_tables = semantic::package_tables(pkg.value().docs);
    auto draft = draft_for(*svc, pkg.value().source, r);
    if (!draft) return draft.error();
    // Keeps only draft items whose id the stored package does not have yet, compared part by part.
    auto fresh = [&](const char* part) {
      std::set<std::string> have;
      for (const auto& x : semantic::items_of(pkg.value().docs, part))
        have.insert(semantic::text_of(x, "id"));
      Json out = Json::array();
      for (const auto& x : semantic::items_of(draft.value().docs, part))
        if (!have.count(semantic::text_of(x, "id"))) out.push_back(x);
      return out;
    };
    return Json{{"newEntities", fresh("entities")},
                {"newMetrics", fresh("metrics")},
                {"newJoins", fresh("joins")},
                {"newTerms", fresh("terms")},
                {"warnings", draft.value().warnings}};
  });

  // Computes what the package would keep without the table and writes nothing.
  router.post(sem + "/build/remove-table", [svc](const http::ApiRequest& req) -> Result<Json> {
    std::string id = field(req.body, "domain");
    if (auto s = svc->writable(id); !s) return s.error();
    std::string table = field(req.body, "table");
    if (table.empty()) return bad_request("Name the table to remove.");
    auto pkg = svc->store().read(id);
    if (!pkg) return pkg.error();
    auto keep = [&](const char* part, auto&& on_table) {
      Json out = Json::array();
      for (const auto& x : semantic::items_of(pkg.value().docs, part))
        if (!on_table(x)) out.push_back(x);
      return out;
    };
    // Names match with or without a default. prefix on either side, so orders matches
    // default.orders and the other way round.
    auto same = [&](const std::string& t) {
      return t == table || t == "default." + table || "default." + t == table;
    };
    // Both the id and the name of each entity on the table are collected, so joins that name the
    // entity either way are removed too.
    std::set<std::string> gone_entities;
    for (const auto& e : semantic::items_of(pkg.value().docs, "entities"))
      if (same(semantic::text_of(e, "table"))) {
        gone_entities.insert(semantic::text_of(e, "id"));
        gone_entities.insert(semantic::text_of(e, "name"));
      }
    auto on_table = [&](const Json& x) { return same(semantic::text_of(x, "table")); };
    // A join goes when any of its table fields names the table, or its source or target names a
    // removed entity or the table itself.
    auto join_on = [&](const Json& j) {
      for (const char* k : {"leftTable", "rightTable", "fromTable", "toTable"})
        if (same(semantic::text_of(j, k))) return true;
      for (const char* k : {"source", "target"}) {
        std::string v = semantic::text_of(j, k);
        if (!v.empty() && (gone_entities.count(v) || same(v))) return true;
      }
      return false;
    };
    return Json{{"updatedEntities", keep("entities", on_table)},
                {"updatedMetrics", keep("metrics", on_table)},
                {"updatedJoins", keep("joins", join_on)}};
  });
}

}  // namespace

// One service, and so one store, one set of drafts and one set of cancel flags, for all the routes
// registered here.
void register_semantic_routes(http::Router& router, AppContext& ctx) {
  register_routes(router, std::make_shared<SemanticService>(ctx));
}

}  // namespace dravik
