// The SHA-256 of the show's complete raw stream without Esc (all of its refreshes,
// as `echocube record - --format hash` digests them). Any change to any pixel or
// colour of any refresh changes it; it is updated only on purpose (new artwork, a
// fix). The whole-show test and the show benchmark hold the stream to it.
#pragma once

namespace echocube::show {

inline constexpr char GoldenStreamDigest[] = "a357a3a9b501a46bf3d03118dc2969bef05a5227c83a4b1277447887152f298c";

}  // namespace echocube::show
