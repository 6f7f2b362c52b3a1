// The console dialogue that names the two files, and their opening: the
// reply rules of a file-name answer, the prompt lines, and the rules by
// which the input and the output file open or the question is asked again.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "driver/run_end.h"
#include "editing/input_stream.h"
#include "editing/layout.h"

namespace reachrate {

// A reply's name is taken whole up to this length, the longest path the
// system opens (PATH_MAX); a longer one is kept to it, which opens no file.
inline constexpr std::size_t longest_file_name = 4096;

inline constexpr layout input_prompt_layout{"(1X,' ENTER INPUT FILENAME: ')"};
inline constexpr layout output_prompt_layout{"(1X,' ENTER OUTPUT FILENAME: ')"};

enum class reply_kind : unsigned char {
  name,             // a name, possibly empty
  no_name,          // a comma before any name, or an unclosed quote
  end_before_name,  // standard input ended before any name
};

struct file_name_reply {
  reply_kind kind = reply_kind::no_name;
  std::string name;          // at most longest_file_name characters, trailing blanks removed
  bool input_ended = false;  // the end of standard input was met in this reply
};

// One reply, through the end of the line on which its name ends.
file_name_reply read_file_name_reply(input_stream& console_input);

enum class file_question : unsigned char { input, output };

// Writes the question's prompt line and reads one reply; an empty string
// when the reply supplies no name. Ends the run through abort_run when
// standard input has ended.
std::string ask_file_name(file_question question, run_files& files);

struct open_result {
  int fd = -1;  // -1: the open failed
  int error = 0;
  bool read_only = false;       // output file that exists but can only be read
  bool same_as_input = false;   // output file that is the input file
  bool in_use = false;          // output file locked by another run
  bool created = false;         // output file made by this open
  struct stat info {};          // of the file opened
};

open_result open_input_file(const std::string& name);

// Why a reply's file did not open, for the line on standard error after
// which the question is asked again ("cannot open 'x.dat': No such file or
// directory"). console_stream: the console stream the file is, which the
// run's lines would corrupt ("standard output"); for standard error the
// text is empty, as the line would go into the file itself.
std::string describe_failed_open(const std::string& name, const open_result& result,
                                 const char* console_stream = nullptr);
// That line on standard error, the console's lines shown first.
void report_failed_open(run_files& files, const std::string& why);
// input_fd: the open input file, which the output may not be. A regular
// output file is locked (flock) until its descriptor is closed; one that
// another run holds does not open.
open_result open_output_file(const std::string& name, int input_fd);

}  // namespace reachrate
