/*
 * Implements the pcomm.h C functions for tests: each entry point builds a Call and passes it to
 * record, which appends it to the shared calls list and answers with results[op] or a fallback.
 * Reads copy bytes from read_data. The port status query is answered from results["status"]
 * without being recorded. reset clears all three globals between tests.
 */
#include "pcomm_fake.h"

#include <algorithm>
#include <cstring>

namespace fake_pcomm {

std::vector<Call> calls;
std::map<std::string, int> results;
std::string read_data;

void reset() {
  calls.clear();
  results.clear();
  read_data.clear();
}

std::string describe(const std::vector<Call>& cs) {
  std::string out;
  for (const Call& c : cs) {
    if (!out.empty()) out += ' ';
    out += c.op + "(" + std::to_string(c.port);
    for (int a : c.args) out += "," + std::to_string(a);
    out += ")";
  }
  return out;
}

namespace {
// The lookup comes before the push because c is moved into calls, after which its op can no longer
// be read; an op with no entry in results answers fallback.
int record(Call c, int fallback = 0) {
  auto it = results.find(c.op);
  calls.push_back(std::move(c));
  return it == results.end() ? fallback : it->second;
}
}  // namespace

}  // namespace fake_pcomm

using fake_pcomm::Call;

extern "C" {
int pcomm_open(int port) { return fake_pcomm::record({"open", {}, port}); }
int pcomm_set_line(int port, int baud, int mode) { return fake_pcomm::record({"set_line", {baud, mode}, port}); }
int pcomm_set_receive_callback(int port, pcomm_callback cb, int arg) {
  Call c{"callback", {arg}, port};
  c.cb = cb;
  return fake_pcomm::record(c);
}
int pcomm_set_timeouts(int port, int total, int interval) {
  return fake_pcomm::record({"timeouts", {total, interval}, port});
}
int pcomm_read(int port, char* buf, int size) {
  // The buffer must arrive cleared; the fake reports what it found there.
  int dirty = 0;
  // Counts the nonzero bytes already in the buffer and records that count, so a test sees 0 only
  // when the caller cleared all size bytes.
  for (int i = 0; i < size; ++i) dirty += buf[i] != 0;
  // read_data is not consumed, so every read delivers the same bytes. With 3 bytes stored and size
  // 8, 3 bytes are copied and 3 is returned, unless results["read"] sets another return value.
  const int n = std::min<int>(size, static_cast<int>(fake_pcomm::read_data.size()));
  std::memcpy(buf, fake_pcomm::read_data.data(), static_cast<size_t>(n));
  return fake_pcomm::record({"read", {size, dirty}, port}, n);
}
int pcomm_write(int port, const char* buf, int count) {
  Call c{"write", {count}, port};
  c.bytes.assign(buf, buf + count);
  return fake_pcomm::record(c, count);
}
int pcomm_flush(int port, int selector) { return fake_pcomm::record({"flush", {selector}, port}); }
int pcomm_close(int port) { return fake_pcomm::record({"close", {}, port}); }
const char* pcomm_last_error(void) { return ""; }
int pcomm_port_folder(char* buf, int size) {
  if (!buf || size < 1) return PCOMM_E_BADARG;
  buf[0] = '\0';
  return 0;
}
// A query, polled every tick: answered (results["status"], else 0) but not recorded.
int pcomm_port_status(int) {
  const auto it = fake_pcomm::results.find("status");
  return it == fake_pcomm::results.end() ? 0 : it->second;
}
// No open failure is ever recorded: the wrapper's callers describe a failure by its code.
int pcomm_last_open_failure(struct pcomm_open_failure* out) {
  *out = pcomm_open_failure{};
  out->holder_port = -1;
  return 0;
}
}
