#pragma once
// The thread count the engines actually use. The settings file holds whatever was typed; this
// is the range it is taken in.
namespace brisklet::download {

// 0, a negative count or no count means kDefaultThreads; a count above kThreadCeiling is
// lowered to it (beyond that more connections only add load on the server and threads on this
// machine, never speed).
inline constexpr int kDefaultThreads = 32;
inline constexpr int kThreadCeiling = 128;

int UsableThreadCount(long long requested);

}  // namespace brisklet::download
