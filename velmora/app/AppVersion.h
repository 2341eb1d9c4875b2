#pragma once
// Version constants shown in the log, the user agent and the version details.

namespace velmora::version {

inline constexpr char kVersion[] = "1.5.3";
inline constexpr char kBuild[] = "13";
inline constexpr char kRevision[] = "7d827228";
inline constexpr char kBuildDate[] = "2021/09/22";

} // namespace velmora::version
