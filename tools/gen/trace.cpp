// Text form, well-formedness check and table numbers of a trace.
#include "tools/gen/trace.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace tracetools {

// Frees are skipped, so an id that is only ever freed does not raise the result; check_trace then
// reports it as out of range.
uint32_t count_ids(const trace& t) {
  uint32_t top = 0;
  for (const trace_op& op : t.ops)
    if (op.kind != 'f')
      top = std::max(top, op.id);
  return top + 1;
}

std::string format_trace(const trace& t) {
  std::string out;
  // Only an estimate to limit regrowth: "a 0 512" with its line end takes 8 bytes, and longer
  // lines still fit because the string grows.
  out.reserve(16 * t.ops.size() + 64);
  auto num = [&out](uint64_t v) { out += std::to_string(v); };
  num(header_1);
  out += '\n';
  num(count_ids(t));
  out += '\n';
  num(t.ops.size());
  out += '\n';
  num(header_4);
  out += '\n';
  for (const trace_op& op : t.ops) {
    out += op.kind;
    out += ' ';
    num(op.id);
    if (op.kind != 'f') {
      out += ' ';
      num(op.size);
    }
    out += '\n';
  }
  return out;
}

namespace {

// Splits the text at whitespace of any kind, so line breaks carry no meaning to parse_trace. The
// words are views into text, which must outlive them.
struct tokens {
  const std::string& text;
  size_t at = 0;
  bool next(std::string_view& word) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
    if (at >= text.size())
      return false;
    size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])))
      ++at;
    word = std::string_view(text).substr(start, at - start);
    return true;
  }
  template <class T>
  bool number(T& v) {
    std::string_view w;
    if (!next(w))
      return false;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    // The whole word must be consumed: "12x" fails, as does a value too large for T or a minus
    // sign when T is unsigned.
    return ec == std::errc() && end == w.data() + w.size();
  }
};

}  // namespace

// num_ids is set only on success. A bad header leaves t as it was; a later error leaves the
// operations read so far in it. Operation numbers in the messages count from 0.
bool parse_trace(const std::string& text, trace& t, uint32_t& num_ids, std::string& error) {
  tokens in{text};
  int32_t h1 = 0, ids = 0, nops = 0, h4 = 0;
  if (!in.number(h1) || !in.number(ids) || !in.number(nops) || !in.number(h4)) {
    error = "bad header";
    return false;
  }
  t.ops.clear();
  std::string_view w;
  while (in.next(w)) {
    trace_op op{w[0], 0, 0};
    if (w.size() != 1 || (op.kind != 'a' && op.kind != 'f' && op.kind != 'r')) {
      error = "bad operation word '" + std::string(w) + "' at operation " + std::to_string(t.ops.size());
      return false;
    }
    if (!in.number(op.id) || (op.kind != 'f' && !in.number(op.size))) {
      error = "bad number at operation " + std::to_string(t.ops.size());
      return false;
    }
    t.ops.push_back(op);
  }
  // The sign is tested first, since a negative count cast to size_t would become a huge one.
  if (nops < 0 || static_cast<size_t>(nops) != t.ops.size()) {
    error = "header says " + std::to_string(nops) + " operations, file has " +
            std::to_string(t.ops.size());
    return false;
  }
  num_ids = static_cast<uint32_t>(ids);
  return true;
}

std::string check_trace(const trace& t, uint32_t num_ids) {
  // Comparing before the table is allocated ties its size to the ids in the operations, so a
  // header claiming billions is rejected here.
  if (num_ids != count_ids(t))
    return "num_ids " + std::to_string(num_ids) + " but largest allocated id is " +
           std::to_string(count_ids(t) - 1);
  std::vector<char> live(num_ids, 0);
  uint64_t live_count = 0;
  for (size_t k = 0; k < t.ops.size(); ++k) {
    const trace_op& op = t.ops[k];
    std::string where = "line " + std::to_string(k + 5) + ": ";
    if (op.id >= num_ids)
      return where + "id " + std::to_string(op.id) + " out of range";
    if (op.kind != 'f' && (op.size == 0 || op.size > max_trace_size))
      return where + "size " + std::to_string(op.size) + " out of range";
    bool is_live = live[op.id];
    if (op.kind == 'a') {
      if (is_live)
        return where + "allocates live id " + std::to_string(op.id);
      live[op.id] = 1;
      ++live_count;
    } else {
      if (!is_live)
        return where + (op.kind == 'f' ? "frees" : "reallocates") + " id " +
               std::to_string(op.id) + " that is not live";
      if (op.kind == 'f') {
        live[op.id] = 0;
        --live_count;
      }
    }
  }
  if (live_count != 0)
    return "unbalanced: " + std::to_string(live_count) + " blocks live at the end";
  return "";
}

// Expects a trace that check_trace accepts: a free with nothing live would wrap the unsigned
// counts.
trace_numbers measure_trace(const trace& t) {
  trace_numbers n;
  n.ops = t.ops.size();
  n.ids = count_ids(t);
  std::vector<uint32_t> size(n.ids, 0);
  uint64_t live = 0, blocks = 0;
  for (const trace_op& op : t.ops) {
    if (op.id >= size.size())
      size.resize(op.id + 1, 0);
    if (op.kind == 'f') {
      live -= size[op.id];
      size[op.id] = 0;
      --blocks;
      continue;
    }
    if (op.kind == 'a')
      ++blocks;
    else
      ++n.reallocs;
    // The old size leaves as the new one enters: with 150 bytes live, growing a block from 100 to
    // 300 gives 350. For an allocation the old size is 0, because a free resets it.
    live = live - size[op.id] + op.size;
    size[op.id] = op.size;
    n.peak_live_bytes = std::max(n.peak_live_bytes, live);
    n.peak_live_blocks = std::max(n.peak_live_blocks, blocks);
    n.largest_request = std::max(n.largest_request, op.size);
  }
  return n;
}

}  // namespace tracetools
