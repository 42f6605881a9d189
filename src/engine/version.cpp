namespace torvane::engine {
const char* version() { return "0.1"; }
}  // namespace torvane::engine
