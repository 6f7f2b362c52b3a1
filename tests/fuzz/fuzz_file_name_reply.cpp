// The file-name reply reader on arbitrary bytes: it never reads past its
// input (AddressSanitizer watches) and never yields a name longer than it keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace reachrate;
  input_stream in;
  attach_input_text(in, std::string_view(reinterpret_cast<const char*>(data), size));
  for (int replies = 0; replies < 16; ++replies) {
    const file_name_reply reply = read_file_name_reply(in);
    if (reply.name.size() > longest_file_name) std::abort();
    if (!reply.name.empty() && reply.name.back() == ' ') std::abort();
    if (reply.kind != reply_kind::name && !reply.name.empty()) std::abort();
    if (reply.kind == reply_kind::end_before_name && !reply.input_ended) std::abort();
    if (reply.input_ended) break;
  }
  return 0;
}
