/*
 * Simulates six agents in three repositories and writes what they do into a Store and, when a home
 * directory is set, into local hook files. Construction seeds the agents, a day of events,
 * memories and rules; after that step() moves the clock by one second, delivers due replies, lets
 * due agents act and publishes the claims. The private helpers rely on mu_ being held by the
 * constructor, advance() or onIntent(). Choices come from one shared generator, so adding,
 * dropping or reordering a draw changes the ones that follow it.
 */
#include "demo.h"

#include <algorithm>
#include <fstream>

#include "rfc3339.h"

namespace varko::dev {
namespace {

using std::chrono::seconds;
using namespace std::chrono_literals;

// Vocabulary for one repository. The lists that are drawn from must not be empty, because pick(0)
// returns 0 and the caller would then index past the end.
struct RepoInfo {
  const char* name;
  std::vector<const char*> files;
  std::vector<const char*> tasks;
  std::vector<const char*> commands;   // commands an agent asks to have approved
  std::vector<const char*> questions;  // what an agent asks the user
  std::vector<const char*> rules;
};

// The table is built on the first call and then shared, so references into it stay valid for the
// rest of the program.
const std::vector<RepoInfo>& repos() {
  static const std::vector<RepoInfo> r = {
      {"shop",
       {"shop/src/cart/totals.ts", "shop/src/cart/coupon.ts", "shop/src/checkout/payment.ts",
        "shop/src/api/orders.ts", "shop/src/cart/totals.test.ts", "shop/package.json"},
       {"fix rounding in cart totals", "add coupon stacking rules", "retry failed card payments",
        "paginate the orders API"},
       {"npm run migrate -- --env staging", "rm -rf node_modules && npm ci",
        "git push --force-with-lease origin cart-totals"},
       {"Should coupons apply before or after tax?", "OK to drop support for Node 16?"},
       {"run npm test before every commit", "never edit generated files under src/gen"}},
      {"atlas-api",
       {"atlas-api/internal/auth/session.go", "atlas-api/internal/billing/invoice.go",
        "atlas-api/cmd/server/main.go", "atlas-api/internal/db/migrations/0042_invoices.sql",
        "atlas-api/go.mod"},
       {"rotate session tokens on login", "add invoice PDF export", "upgrade to Go 1.22",
        "fix N+1 query in invoice list"},
       {"go test ./... -race", "make migrate-up DB=staging", "go get -u ./..."},
       {"Keep the old token format readable for a week?", "Which PDF library may I add?"},
       {"every migration needs a down step", "log no tokens, not even in debug"}},
      {"infra",
       {"infra/terraform/cdn.tf", "infra/k8s/api-deploy.yaml", "infra/.github/workflows/ci.yml",
        "infra/scripts/rollout.sh"},
       {"move the CDN to the new origin", "cut CI time under ten minutes",
        "add a canary step to rollouts"},
       {"terraform apply -target=module.cdn", "kubectl rollout restart deploy/api -n prod"},
       {"Apply the CDN change now or after the release?"},
       {"plan before apply, and paste the plan", "prod changes only in the rollout window"}},
  };
  return r;
}

// An unknown name falls back to the first entry, "shop", so callers get a usable reference without
// checking.
const RepoInfo& repoInfo(const std::string& name) {
  for (const auto& r : repos())
    if (name == r.name) return r;
  return repos().front();
}

struct AgentSeed {
  const char* session;
  const char* repo;
  const char* checkout;
  bool local;  // runs on this computer, so its hooks write the local files
};

// Order and pairing both matter: seed() addresses these agents by index 0 to 5, and its history
// needs a second agent in each repository to act as the holder.
const AgentSeed kAgents[] = {
    {"amber-fox", "shop", "~/src/shop@laptop", true},
    {"quiet-heron", "shop", "~/work/shop-hotfix@laptop", true},
    {"brisk-lynx", "atlas-api", "~/src/atlas-api@laptop", true},
    {"copper-owl", "atlas-api", "/home/dev/atlas-api@buildbox", false},
    {"mellow-yak", "infra", "~/src/infra@laptop", true},
    {"tidy-wren", "infra", "/srv/checkouts/infra@buildbox", false},
};

}  // namespace

// One simulated agent. Its state is one of the literal strings "working", "waiting for you" and
// "idle", which act() and step() compare exactly and publishClaims() puts into the claim text.
struct DemoFleet::Agent {
  std::string session, repo, checkout;
  bool local = false;
  std::string state = "working";
  // While the agent waits for the user, task shows the question or command and resumeTask keeps
  // the real work to return to.
  std::string task, resumeTask;
  struct Held {
    std::string resource;
    SysTime since;
  };
  std::vector<Held> files;
  // These are display stamps and may follow the real clock, unlike nextAt and waitUntil below,
  // which are compared with the simulated now_.
  SysTime created, heartbeat;
  // nextAt is when a working agent acts again; waitUntil matters only while the state is not
  // "working".
  std::chrono::sys_seconds nextAt, waitUntil;
  int turn = 1;

  bool holds(const std::string& r) const {
    return std::any_of(files.begin(), files.end(), [&](const Held& h) { return h.resource == r; });
  }
};

// config_ is declared before rng_ and now_, so it is already filled when they are initialised from
// it. seed() runs under the lock like the other entry points.
DemoFleet::DemoFleet(Store& store, Config config)
    : store_(store), config_(std::move(config)), rng_(config_.seed), now_(config_.start) {
  std::lock_guard lk(mu_);
  seed();
}

// Defined here because destroying the unique_ptr<Agent> elements needs the complete Agent type,
// which the header only declares.
DemoFleet::~DemoFleet() = default;

// For callers outside the fleet. Code that already holds mu_ reads now_ directly, since std::mutex
// cannot be locked twice by one thread.
std::chrono::sys_seconds DemoFleet::now() const {
  std::lock_guard lk(mu_);
  return now_;
}

// Gives a value from 0 to n - 1. For n == 0 it returns 0 without drawing, so the generator does
// not move.
std::uint32_t DemoFleet::pick(std::uint32_t n) { return n == 0 ? 0 : rng_() % n; }

bool DemoFleet::chance(double p) { return pick(1000000) < p * 1000000; }

// Used for the times written into records, not for scheduling. With wallClockStamps set, advancing
// the simulated clock has no effect on these values.
SysTime DemoFleet::stamp(seconds ago) const {
  SysTime base = config_.wallClockStamps
                     ? std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now())
                     : SysTime(now_);
  return base - ago;
}

// Writes one compact JSON object per line and reopens the file each time. A failure to create the
// directory or open the file is not reported, so the simulation carries on without that line.
void DemoFleet::appendLine(const std::filesystem::path& file, const Json& line) {
  if (config_.home.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::app);
  out << line.dump() << '\n';
}

// Agents on another machine write nothing here, and the "tool" key is left out when no tool is
// given.
void DemoFleet::localActivity(const Agent& a, const std::string& kind, const std::string& tool) {
  if (!a.local) return;
  Json line{{"kind", kind}};
  if (!tool.empty()) line["tool"] = tool;
  line["session"] = a.session;
  line["t"] = formatTime(stamp());
  appendLine(config_.home / ".varko" / "hooks" / "activity.jsonl", line);
}

void DemoFleet::sharedActivity(const Agent& a, const std::string& kind, const std::string& text) {
  // The setting is read for each line, so switching sharing off or on during a run takes effect
  // with the next activity.
  if (!store_.shareActivity()) return;
  store_.addActivity(a.session, Json{{"kind", kind}, {"text", text}, {"t", formatTime(stamp())}});
}

void DemoFleet::seed() {
  // Sharing has to be on before the activity lines further down, or sharedActivity() would drop
  // them.
  store_.putShareActivity(true);
  store_.putWhoami(Json{{"agent_id", "agt_demo_laptop"}});

  for (const auto& s : kAgents) {
    auto a = std::make_unique<Agent>();
    a->session = s.session;
    a->repo = s.repo;
    a->checkout = s.checkout;
    a->local = s.local;
    const auto& info = repoInfo(a->repo);
    a->task = info.tasks[pick(std::uint32_t(info.tasks.size()))];
    // The agent appears to have started 600 to 3599 seconds ago, with a last heartbeat up to 239
    // seconds old.
    a->created = stamp(seconds(600 + pick(3000)));
    a->heartbeat = stamp(seconds(pick(240)));
    a->turn = 1 + int(pick(6));
    // First actions are spread over 3 to 17 seconds from the start, so the agents do not all move
    // at once.
    a->nextAt = now_ + seconds(3 + pick(15));
    agents_.push_back(std::move(a));
  }
  // A board that shows every kind of agent from the first refresh: two working with
  // files, one waiting for an answer, one waiting to approve a command, one idle.
  auto& fox = *agents_[0];
  fox.files = {{"shop/src/cart/totals.ts", stamp(420s)}, {"shop/src/cart/totals.test.ts", stamp(300s)}};
  auto& heron = *agents_[1];
  heron.state = "waiting for you";
  // The real task is saved before the question replaces it; act() puts it back when the wait ends.
  heron.resumeTask = heron.task;
  heron.task = repoInfo("shop").questions[0];
  heron.waitUntil = now_ + seconds(90 + pick(60));
  auto& lynx = *agents_[2];
  lynx.state = "waiting for you";
  lynx.resumeTask = lynx.task;
  // The prefix "Approve: " is nine characters long. Code here and in act() removes it with
  // substr(9), and act() also uses it to tell an approval from a question, so the wording and the
  // number must change together.
  lynx.task = std::string("Approve: ") + repoInfo("atlas-api").commands[0];
  lynx.files = {{"atlas-api/internal/auth/session.go", stamp(900s)}};
  lynx.waitUntil = now_ + seconds(120 + pick(60));
  auto& owl = *agents_[3];
  owl.files = {{"atlas-api/internal/billing/invoice.go", stamp(200s)}};
  auto& yak = *agents_[4];
  yak.state = "idle";
  yak.waitUntil = now_ + seconds(60 + pick(60));
  auto& wren = *agents_[5];
  wren.files = {{"infra/terraform/cdn.tf", stamp(650s)}};

  // A day of history, oldest first.
  const char* outcomes[] = {"deny", "waited", "warn", "shared-edit", "git-deny", "busy"};
  std::vector<std::pair<seconds, std::uint32_t>> past;
  // Draws 36 events aged 600 to 86599 seconds, each with a 30-bit number that later decides its
  // details.
  for (int i = 0; i < 36; ++i) past.emplace_back(seconds(600 + pick(86000)), pick(1u << 30));
  // Larger ages come first, so the store and the log file receive the events in time order.
  std::sort(past.begin(), past.end(), [](auto& x, auto& y) { return x.first > y.first; });
  // Different shifts of r choose the agent, peer, outcome and file. For r = 5000: 5000 % 6 = 2 is
  // brisk-lynx, whose one peer is copper-owl; 5000 >> 8 = 19 and 19 % 6 = 1 gives "waited"; 5000
  // >> 12 = 1 gives the second atlas-api file, invoice.go.
  for (const auto& [ago, r] : past) {
    Agent& who = *agents_[r % agents_.size()];
    std::vector<Agent*> peers;
    for (auto& b : agents_)
      if (b.get() != &who && b->repo == who.repo) peers.push_back(b.get());
    // The modulo needs at least one peer, which holds because kAgents lists two agents per
    // repository.
    Agent& holder = *peers[(r >> 4) % peers.size()];
    const auto& info = repoInfo(who.repo);
    std::string outcome = outcomes[(r >> 8) % 6];
    std::string file = info.files[(r >> 12) % info.files.size()];
    Json ev{{"t", formatTime(stamp(ago))}, {"tool", "Edit"}, {"session", who.session}};
    std::string detail;
    // The fields depend on the outcome: "busy" has neither holder nor resource, "git-deny" has a
    // holder only, and the rest have both.
    if (outcome == "busy") {
      ev["tool"] = "Bash";
      detail = "rate limited: too many claims in a minute";
    } else if (outcome == "git-deny") {
      ev["tool"] = "Bash";
      ev["holder"] = holder.session;
      detail = "git checkout -- . would discard edits held by " + holder.session;
    } else {
      ev["holder"] = holder.session;
      ev["resource"] = file;
      detail = file + " is leased by " + holder.session;
    }
    ev["outcome"] = outcome;
    ev["detail"] = detail;
    store_.addEvent(ev);
    // The local log gets the event if either side runs on this computer. It is the same record
    // with the text moved from "detail" to "command".
    if (who.local || holder.local) {
      Json line = ev;
      line.erase("detail");
      line["command"] = detail;
      appendLine(config_.home / ".varko" / "hooks" / "log.jsonl", line);
    }
  }

  // Shared and local activity of the last while.
  for (auto& a : agents_) {
    // For the two waiting agents this names the saved work, not the question or command they are
    // stuck on.
    sharedActivity(*a, "message", "Starting: " + (a->resumeTask.empty() ? a->task : a->resumeTask));
    for (const auto& f : a->files) sharedActivity(*a, "step", "Editing " + f.resource);
    localActivity(*a, "turn-start");
    if (!a->files.empty()) localActivity(*a, "tool", "edit");
  }
  // These lines follow the loop so that the last local entry fits the state: "waiting" for heron
  // and lynx, "turn-end" for yak.
  sharedActivity(heron, "message", heron.task);
  localActivity(heron, "waiting");
  sharedActivity(lynx, "step", "Wants to run: " + lynx.task.substr(9));
  localActivity(lynx, "tool", "command");
  localActivity(lynx, "waiting");
  localActivity(yak, "turn-end");

  // A clash that still blocks someone: the hotfix checkout wants the file amber-fox edits.
  clash(heron, "shop/src/cart/totals.ts", &fox);

  // Memories of the key's agent identity (two of them rules) and the rules per repository.
  Json memories = Json::array();
  const char* facts[] = {
      "The shop's cart totals are kept in integer cents; never use floats for money.",
      "atlas-api runs its tests against a throwaway Postgres started by make test-db.",
      "CI for infra takes about 14 minutes; most of it is the terraform plan step.",
      "The user prefers small commits with imperative subject lines.",
      "Staging is reset every Monday at 06:00 UTC.",
      "Rule for shop: run npm test before every commit",
      "Invoices older than 2019 use the legacy numbering scheme (INV-xxxxx).",
      "Rule for infra: plan before apply, and paste the plan",
  };
  int age = 0;
  for (const char* f : facts) {
    std::string content = f;
    // Ids count up from mem_1001, and the rules below continue the same sequence from mem_1009.
    // Each memory is seven hours older than the one before, from 7 hours for the first to 56 for
    // the eighth.
    memories.push_back(Json{{"id", "mem_" + std::to_string(1000 + ++memorySeq_)},
                            {"content", content},
                            {"memory_type", content.rfind("Rule for ", 0) == 0 ? "rule" : "fact"},
                            {"created_at", formatTime(stamp(seconds(3600 * (++age) * 7)))}});
  }
  store_.putMemories("agt_demo_laptop", memories);
  for (const auto& r : repos()) {
    Json rules = Json::array();
    for (const char* text : r.rules)
      rules.push_back(Json{{"id", "mem_" + std::to_string(1000 + ++memorySeq_)},
                           {"content", std::string("Rule for ") + r.name + ": " + text},
                           {"memory_type", "rule"},
                           {"created_at", formatTime(stamp(seconds(86400 * 3)))}});
    store_.putRules(r.name, rules);
  }
  // Published last, once states and files are settled, so the claims are there before the first
  // advance().
  publishClaims();
}

// Rebuilds the complete list from the agents: one "agents/<session>" claim each, plus one per held
// file. A dropped file therefore disappears simply by not being listed.
void DemoFleet::publishClaims() {
  Json claims = Json::array();
  for (const auto& a : agents_) {
    // The same tags end the agent's claim and its file claims, tying them to one turn and
    // checkout.
    std::string tags = " [zuvov " + std::to_string(a->turn) + "] [" + a->checkout + "]";
    std::string reason = a->state + " · " + a->repo + " — " + a->task + tags;
    claims.push_back(Json{{"resource", "agents/" + a->session},
                          {"reason", reason},
                          {"session_id", a->session},
                          {"heartbeat_at", formatTime(a->heartbeat)},
                          {"created_at", formatTime(a->created)}});
    // File claims share their agent's heartbeat but keep their own start time. act() renews the
    // heartbeat at state changes, not on ordinary work.
    for (const auto& f : a->files)
      claims.push_back(Json{{"resource", f.resource},
                            {"reason", "editing" + tags},
                            {"session_id", a->session},
                            {"heartbeat_at", formatTime(a->heartbeat)},
                            {"created_at", formatTime(f.since)}});
  }
  store_.replaceClaimsIfChanged(std::move(claims));
}

// Records a conflict as an event, a local log line and a shared step. The arguments select the
// kind: no holder means "busy", a holder without a resource means "git-deny", and with both the
// draw decides.
void DemoFleet::clash(Agent& a, const std::string& resource, const Agent* holder) {
  std::string outcome, tool = "Edit", detail;
  // Drawn even when the outcome is already fixed, so a call uses one number either way. With a
  // holder and a file, 0-44 is "deny", 45-69 "waited", 70-84 "warn" and 85-99 "shared-edit"; a
  // draw of 72 gives "warn".
  std::uint32_t r = pick(100);
  if (!holder) {
    outcome = "busy";
    tool = "Bash";
    detail = "rate limited: too many claims in a minute";
  } else if (resource.empty()) {
    outcome = "git-deny";
    tool = "Bash";
    detail = "git reset --hard would discard edits held by " + holder->session;
  } else if (r < 45) {
    outcome = "deny";
    detail = resource + " is leased by " + holder->session;
  } else if (r < 70) {
    outcome = "waited";
    detail = "queued behind " + holder->session + " for " + resource;
  } else if (r < 85) {
    outcome = "warn";
    detail = resource + " is open in another worktree (" + holder->checkout + ")";
  } else {
    outcome = "shared-edit";
    detail = holder->session + " is editing " + resource + " too";
  }
  Json ev{{"t", formatTime(stamp())}, {"tool", tool}, {"session", a.session}};
  if (holder) ev["holder"] = holder->session;
  if (!resource.empty()) ev["resource"] = resource;
  ev["outcome"] = outcome;
  ev["detail"] = detail;
  store_.addEvent(ev);
  if (a.local || (holder && holder->local)) {
    Json line = ev;
    line.erase("detail");
    line["command"] = detail;
    appendLine(config_.home / ".varko" / "hooks" / "log.jsonl", line);
  }
  // After these two outcomes the agent edits the file as well, so two agents can hold it at once.
  // A denied or queued agent does not get it, and the holds() test prevents a duplicate entry.
  if ((outcome == "warn" || outcome == "shared-edit") && !a.holds(resource))
    a.files.push_back({resource, stamp()});
  sharedActivity(a, "step", outcome == "deny" || outcome == "waited"
                                ? "Blocked: " + detail
                                : outcome == "busy" ? "Slowed down: " + detail : "Note: " + detail);
}

// Makes one move for one agent: it either ends a wait or idle spell, or draws what a working agent
// does next.
void DemoFleet::act(Agent& a) {
  const auto& info = repoInfo(a.repo);
  auto n = [](const auto& v) { return std::uint32_t(v.size()); };
  // Set before the branches because several return early; the next turn then comes 6 to 25 seconds
  // later in any case.
  a.nextAt = now_ + seconds(6 + pick(20));

  if (a.state == "waiting for you" || a.state == "idle") {
    if (now_ < a.waitUntil) return;
    // Remembered before the state is overwritten, since the two kinds of pause resume differently.
    bool wasIdle = a.state == "idle";
    a.state = "working";
    if (wasIdle) {
      std::string next = info.tasks[pick(n(info.tasks))];
      a.task = next == a.task ? info.tasks[(pick(n(info.tasks) - 1) + 1) % n(info.tasks)] : next;
      sharedActivity(a, "message", "Starting: " + a.task);
    } else {
      // a.task still holds the question or command at this point, so the message must be built
      // before the saved task is restored.
      sharedActivity(a, "step", a.task.rfind("Approve: ", 0) == 0
                                    ? "Approved; running " + a.task.substr(9)
                                    : "Got an answer; carrying on");
      a.task = a.resumeTask;
    }
    ++a.turn;
    a.heartbeat = stamp();
    localActivity(a, "turn-start");
    return;
  }

  // The bands add up to 100: 30 reach for a file, 12 finish one, 5 hit the rate limit, 3 try a git
  // command, 10 ask, 8 want approval, 7 finish the task and 25 do ordinary work. A draw of 44 is a
  // rate limit.
  std::uint32_t r = pick(100);
  if (r < 30) {  // reach for a file
    std::string f = info.files[pick(n(info.files))];
    if (a.holds(f)) {
      localActivity(a, "tool", "read");
      sharedActivity(a, "step", "Reading " + f);
      return;
    }
    const Agent* holder = nullptr;
    // Several agents may hold the file after a shared edit; the last one in fleet order is
    // reported as the holder.
    for (const auto& b : agents_)
      if (b.get() != &a && b->holds(f)) holder = b.get();
    localActivity(a, "tool", "edit");
    if (holder) {
      clash(a, f, holder);
    } else {
      a.files.push_back({f, stamp()});
      sharedActivity(a, "step", "Editing " + f);
    }
  } else if (r < 42) {  // done with a file
    if (a.files.empty()) return;
    auto it = a.files.begin() + pick(n(a.files));
    // The name is read before erase(), which invalidates the iterator.
    sharedActivity(a, "step", "Committed " + it->resource);
    a.files.erase(it);
  } else if (r < 47) {  // rate limited
    localActivity(a, "tool", "command");
    clash(a, "", nullptr);
  } else if (r < 50) {  // a destructive git command, stopped because a peer has edits
    const Agent* peer = nullptr;
    // Looks for an agent in the same repository that holds files, the last match winning. If there
    // is none, the command leaves just its local activity line.
    for (const auto& b : agents_)
      if (b.get() != &a && b->repo == a.repo && !b->files.empty()) peer = b.get();
    localActivity(a, "tool", "command");
    if (peer) clash(a, "", peer);
  } else if (r < 60) {  // a question for the user
    // Saved first, because the next line replaces the task with the question.
    a.resumeTask = a.task;
    a.task = info.questions[pick(n(info.questions))];
    a.state = "waiting for you";
    a.waitUntil = now_ + seconds(60 + pick(180));
    a.heartbeat = stamp();
    localActivity(a, "waiting");
    sharedActivity(a, "message", a.task);
  } else if (r < 68) {  // a command to approve
    a.resumeTask = a.task;
    std::string cmd = info.commands[pick(n(info.commands))];
    a.task = "Approve: " + cmd;
    a.state = "waiting for you";
    a.waitUntil = now_ + seconds(45 + pick(150));
    a.heartbeat = stamp();
    localActivity(a, "tool", "command");
    localActivity(a, "waiting");
    sharedActivity(a, "step", "Wants to run: " + cmd);
  } else if (r < 75) {  // task finished
    // The message counts the files, so it has to come before they are cleared.
    sharedActivity(a, "message", "Done: " + a.task + ". " + std::to_string(a.files.size()) +
                                     " file(s) committed.");
    a.files.clear();
    a.state = "idle";
    a.waitUntil = now_ + seconds(40 + pick(140));
    a.heartbeat = stamp();
    localActivity(a, "turn-end");
  } else {  // ordinary work
    // Reading or editing with no file held leaves a local line but no shared one.
    const char* tools[] = {"read", "edit", "command"};
    std::string tool = tools[pick(3)];
    localActivity(a, "tool", tool);
    if (tool == "command")
      sharedActivity(a, "step", a.repo == "atlas-api" ? "Ran go test ./internal/..."
                                : a.repo == "shop"     ? "Ran npm test -- cart"
                                                       : "Ran terraform plan");
    else if (!a.files.empty())
      sharedActivity(a, "step", (tool == "read" ? "Reading " : "Editing ") +
                                    a.files[pick(n(a.files))].resource);
  }
}

// One simulated second. Replies go before the agents' moves so an answer takes effect at once, and
// claims are published last so they show the result.
void DemoFleet::step() {
  now_ += 1s;
  for (auto it = replies_.begin(); it != replies_.end();) {
    if (it->at > now_) {
      ++it;
      continue;
    }
    // A message to a session that is not in the fleet matches nobody and is removed without an
    // answer.
    for (auto& a : agents_) {
      if (a->session != it->session) continue;
      sharedActivity(*a, "message", "Got your message (\"" + it->message +
                                        "\"). I'll take it into account in this turn.");
      // A waiting agent has its answer now.
      if (a->state == "waiting for you") a->waitUntil = now_;
    }
    // erase() returns the next element, so the loop moves forward only in the branch that keeps a
    // reply.
    it = replies_.erase(it);
  }
  // The second condition lets a paused agent resume in the very second its wait ends, instead of
  // at its next scheduled turn. A reply delivered above sets waitUntil to now_ and so triggers it
  // here.
  for (auto& a : agents_)
    if (now_ >= a->nextAt || (a->state != "working" && now_ >= a->waitUntil)) act(*a);
  publishClaims();
}

// The lock is held for the whole run, so onIntent() and now() wait until it ends. Zero or a
// negative duration does nothing.
void DemoFleet::advance(seconds by) {
  std::lock_guard lk(mu_);
  for (auto s = 0s; s < by; s += 1s) step();
}

// Takes "inbox/<session>" resources and ignores others; "inbox/amber-fox" leaves "amber-fox" after
// the six-character prefix. The answer falls due 4 to 11 simulated seconds later, so it appears
// only once advance() gets there. The delay is drawn from the shared generator, so a message also
// shifts the fleet's later choices.
void DemoFleet::onIntent(const Json& intent) {
  std::string resource = intent.value("resource", "");
  if (resource.rfind("inbox/", 0) != 0) return;
  std::lock_guard lk(mu_);
  replies_.push_back(
      {now_ + seconds(4 + pick(8)), resource.substr(6), intent.value("intent", "")});
}

}  // namespace varko::dev
