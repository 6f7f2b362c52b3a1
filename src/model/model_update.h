// --update: the run's tables put into an existing model input file. The file
// is read whole and locked; its FTABLES section is found and judged; each
// table of the section whose number the run rated is replaced by the run's
// block, the others stay, and the run's further tables are added before END
// FTABLES. Every other byte stays, line ends included. The new text replaces
// the file whole, and the old text is kept beside it as NAME~.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace reachrate {

struct model_file {
  std::string name;  // as given; the old text is kept as name + "~"
  std::string path;  // the file replaced: name, or the file a symbolic link of that name leads to
  std::string text;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  int fd = -1;  // open and locked (flock) until close_model_file
};

// Returns an empty string, or the problem (the file does not open, is no
// regular file, cannot be read, or another run holds it).
std::string open_model_file(const std::string& name, model_file& file);
void close_model_file(model_file& file);

// A table of the section: its lines, from the start of FTABLE to the end of
// END FTABLE with its line end.
struct model_table {
  std::int32_t number = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct model_section {
  bool exists = false;
  std::size_t closing_line = 0;    // where END FTABLES begins
  std::size_t new_section_at = 0;  // without a section: where END RUN begins, or the end
  std::vector<model_table> tables;
  std::string line_end = "\n";  // that of the section's line, else of the file's first line
};

struct model_problem {
  std::uint64_t line = 0;
  std::string what;
};

// The section of text, judged as model input readers read it: columns 1-80,
// a line holding *** a comment, the keyword in columns 1-12 and a table
// number in columns 13-15. Returns false, with the problem, where the
// section is not well formed.
bool find_model_section(std::string_view text, model_section& section, model_problem& problem);
// "NAME:LINE: MESSAGE"
std::string describe_model_problem(std::string_view name, const model_problem& problem);

// A block of the run in blocks, the text of model-layout blocks each ending
// in an empty line.
struct new_table {
  std::int32_t number = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The file's new text; table_count receives the tables of its section.
std::string splice_model_tables(std::string_view text, const model_section& section, std::string_view blocks,
                                const std::vector<new_table>& tables, std::size_t& table_count);

// The old text kept as NAME~, then the new text put in the file's place.
// Returns an empty string, or the problem; the file is then as it was.
std::string replace_model_file(const model_file& file, std::string_view new_text);

}  // namespace reachrate
