// The environment as the start-up of a request reads it. The C library's
// getenv compares the name with every entry of the environment, and a
// request asks for some twenty names, most of them unset: a server's
// environment has dozens of entries (every request header among them).
// env_take reads the environment once and keeps the entries the engine asks
// for at start-up (every QUIB_ setting and the few server variables in
// env.cpp); env_get answers those names from what it kept and any other
// name from getenv. Between env_take and env_drop the environment must not
// change (a FastCGI worker installs each request's environment before its
// req_main takes it). Without a snapshot, env_get is getenv.
#pragma once

namespace quib {

// Reads the environment once; lookups of the start-up names answer from it
// until env_drop or the next env_take.
void env_take();
void env_drop();
// The value of `name` as getenv gives it (the first entry of that name), or
// null when unset.
[[nodiscard]] const char* env_get(const char* name);

// Takes a snapshot for a scope and drops it at the end.
struct EnvSnapshotScope {
  EnvSnapshotScope() { env_take(); }
  ~EnvSnapshotScope() { env_drop(); }
  EnvSnapshotScope(const EnvSnapshotScope&) = delete;
  EnvSnapshotScope& operator=(const EnvSnapshotScope&) = delete;
};

}  // namespace quib
