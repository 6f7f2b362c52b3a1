// --update: the run's tables put into an existing model input file. The file
// is read whole and locked; its FTABLES section is found and judged; each
// table of the section whose number the run rated is replaced by the run's
// block, the others stay, and the run's further tables are added before END
// FTABLES. Every other byte stays, line ends included. The new text replaces
// the file whole, and the old text is kept beside it as NAME~.
#pragma once

#include <sys/types.h>
#include <time.h>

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
  // The file as it was read, which must be there unchanged when it is replaced.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  nlink_t links = 1;  // its names: the others keep the old text after an update
  int fd = -1;        // open and locked (flock) until close_model_file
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
  std::uint64_t line = 0;  // of its FTABLE line
  int columns = 0;         // COLS of its ROWS COLS line; 0 where it has none that reads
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

// The section of text, judged as model input readers read it: lines that
// end in LF or CR LF, columns 1-80 of each, a line holding *** a comment;
// FTABLES and END FTABLES in columns 1-12 from column 1; FTABLE and END
// FTABLE in columns 1-12, and the table number in columns 13-15, its digits
// with blanks or tabs before or after them. Returns false, with the
// problem, where the section is not well formed.
bool find_model_section(std::string_view text, model_section& section, model_problem& problem);
// "NAME:LINE: MESSAGE"
std::string describe_model_problem(std::string_view name, const model_problem& problem);

// What the run does with the section, table by table, in input order: a
// table of the file replaced, one added, or one left out because the
// section holds as many tables as model input readers take.
enum class table_fate : unsigned char { replaced, added, past_limit };

struct section_plan {
  std::vector<const model_table*> in_file;  // by table number; nullptr where the file has none
  std::size_t file_tables = 0;
  std::size_t tables = 0;  // the section's so far: the file's and those added
  std::size_t replaced = 0;
  std::size_t added = 0;
  std::size_t past_limit = 0;
  std::int32_t first_past_limit = 0;  // its number and its line in the input
  std::uint64_t first_past_limit_line = 0;
};

// The plan of a section (for --to=model, of none); section must outlive it.
section_plan plan_section(const model_section& section);
table_fate plan_table(section_plan& plan, std::int32_t number, std::uint64_t input_line);
// Where the file's table of that number has more columns than the run's
// table of columns would: the error that leaves the reach out, naming
// both counts; else empty. A model that takes an outflow from a column the
// new table lacks would read another row's values there.
std::string narrower_table_problem(const section_plan& plan, std::string_view model_name, std::int32_t number,
                                   int columns);
// The error of the first table past the limit, with their count; empty
// where none is.
std::string past_limit_problem(const section_plan& plan);
// The dry run's note of a table: "replaces table 101 of NAME (line 18)",
// "added to NAME as table 205", "left out of NAME...".
std::string table_fate_note(const section_plan& plan, std::string_view model_name, std::int32_t number,
                            table_fate fate);
std::string left_out_note(std::string_view model_name);
// The dry run's last line: what the update would do.
std::string dry_run_summary(const section_plan& plan, const model_file& file, std::size_t left_out);
// The warning of a file with other names, which keep its old text; empty
// where it has one name.
std::string other_names_warning(const model_file& file);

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

// The new text put in the file's place and the old text kept as NAME~,
// both written and forced to the disk first. Returns an empty string, or
// the problem; the file and NAME~ are then as they were. Before the rename
// the file must still be the one read (the same file, size and modification
// time), else it is left alone. From the rename on, the run-ending signals
// stay blocked: the run then ends as it would without them.
std::string replace_model_file(const model_file& file, std::string_view new_text);

}  // namespace reachrate
