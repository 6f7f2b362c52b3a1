#include "driver/end_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "editing/output_stream.h"

namespace reachrate {
namespace {

// What a name stands for: an existing file (through its links), or, for a
// file not made yet, the folder it would be made in and its name there.
struct file_identity {
  bool known = false;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // where it does not exist yet
};

file_identity identity_of_name(const std::string& name) {
  file_identity identity;
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    identity = {true, true, info.st_dev, info.st_ino, {}};
    return identity;
  }
  if (errno != ENOENT) return identity;
  const std::string target = resolve_figure_target(name);
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0) return identity;
  identity = {true, false, info.st_dev, info.st_ino, slash == std::string::npos ? target : target.substr(slash + 1)};
  return identity;
}

file_identity identity_of_descriptor(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return {};
  return {true, true, info.st_dev, info.st_ino, {}};
}

bool same_file(const file_identity& a, const file_identity& b) {
  return a.known && b.known && a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.leaf == b.leaf;
}

std::string quoted(std::string_view what, const std::string& name) {
  return std::string(what) + " '" + name + "'";
}

// A file named by the run, for the checks of sameness.
struct named_file {
  std::string described;  // "the fit report 'r.csv'", "the input"
  file_identity identity;
};

}  // namespace

end_files name_end_files(const run_options& options) {
  end_files ends;
  for (const auto& [name, what] : {std::pair{&options.plot_name, figure_file_what},
                                   std::pair{&options.fit_report_name, fit_report_what},
                                   std::pair{&options.fitted_name, fitted_file_what}}) {
    if (name->empty()) continue;
    end_file& file = ends.files.emplace_back();
    file.name = *name;
    file.what = what;
  }
  return ends;
}

end_file_problem check_end_file_names(const end_files& ends, const run_options& options, bool console_lines) {
  for (const end_file& file : ends.files)
    if (std::string problem = check_figure_target(file.name, file.what); !problem.empty()) return {problem, false};
  // The files written at the end or as the output, in the order the
  // messages name them, then those only read.
  std::vector<named_file> written;
  for (const end_file& file : ends.files)
    written.push_back({"the " + quoted(file.what, file.name), identity_of_name(file.name)});
  if (!options.update_name.empty())
    written.push_back({"the " + quoted("model file", options.update_name), identity_of_name(options.update_name)});
  const std::size_t before_output = written.size();
  const bool output_is_standard = options.output_name == standard_stream_name;
  if (!options.output_name.empty())
    written.push_back({"the output", output_is_standard ? identity_of_descriptor(STDOUT_FILENO)
                                                        : identity_of_name(options.output_name)});
  // Standard error, and standard output where the console lines go to it:
  // the run's own lines would write into a file it replaces.
  const file_identity error_stream = identity_of_descriptor(STDERR_FILENO);
  const file_identity console_stream = console_lines ? identity_of_descriptor(STDOUT_FILENO) : file_identity{};
  for (std::size_t i = 0; i < before_output; ++i) {
    if (same_file(written[i].identity, error_stream)) return {"standard error and " + written[i].described, true};
    if (same_file(written[i].identity, console_stream))
      return {"standard output and " + written[i].described + " are the same file", false};
  }
  std::vector<named_file> read;
  if (options.batch)
    read.push_back({"the input", options.input_name == standard_stream_name ? identity_of_descriptor(STDIN_FILENO)
                                                                             : identity_of_name(options.input_name)});
  if (!options.observed_name.empty()) read.push_back({"the observed points", identity_of_name(options.observed_name)});
  for (std::size_t i = 0; i < written.size(); ++i) {
    for (std::size_t j = i + 1; j < written.size(); ++j)
      if (same_file(written[i].identity, written[j].identity))
        return {written[i].described + " and " + written[j].described + " are the same file", false};
    // The input and the output meet when the output opens, as in a run without these files.
    for (const named_file& other : read)
      if ((i < before_output || other.described != "the input") && same_file(written[i].identity, other.identity))
        return {written[i].described + " and " + other.described + " are the same file", false};
  }
  return {};
}

std::string check_and_lock_end_files(end_files& ends, int input_fd, int output_fd, int model_fd,
                                     const std::string& observed_name) {
  const file_identity observed = observed_name.empty() ? file_identity{} : identity_of_name(observed_name);
  const std::pair<file_identity, const char*> open_files[] = {{identity_of_descriptor(input_fd), "the input"},
                                                              {identity_of_descriptor(output_fd), "the output"},
                                                              {identity_of_descriptor(model_fd), "the model file"},
                                                              {observed, "the observed points"}};
  for (const end_file& file : ends.files) {
    const file_identity target = identity_of_name(file.name);
    for (const auto& [identity, which] : open_files)
      if (same_file(target, identity)) return "the " + quoted(file.what, file.name) + " and " + which + " are the same file";
  }
  for (end_file& file : ends.files)
    if (std::string problem = lock_figure_target(file.name, file.lock_fd, file.what); !problem.empty()) return problem;
  return {};
}

std::string write_end_file(end_files& ends, std::string_view what, std::string_view text) {
  for (end_file& file : ends.files) {
    if (file.what != what) continue;
    // A file made at the name during the run is locked now.
    if (file.lock_fd < 0)
      if (std::string problem = lock_figure_target(file.name, file.lock_fd, file.what); !problem.empty())
        return problem;
    file.temporary = open_figure_temporary(file.name, file.what);
    if (file.temporary.file.fd < 0) return file.temporary.error;
    std::string problem = write_figure_temporary(file.temporary, file.name, text, file.what);
    file.written = problem.empty();
    return problem;
  }
  return {};
}

std::string rename_end_files(end_files& ends) {
  // A target that became something else during the run is found before any
  // file is renamed, so that the others stay as they were too.
  for (const end_file& file : ends.files)
    if (file.written)
      if (std::string problem = check_figure_rename(file.name, file.what); !problem.empty()) return problem;
  std::string renamed;
  int renamed_count = 0;
  for (end_file& file : ends.files) {
    if (!file.written) continue;
    // From the first rename on the run ends as a success, whatever signal comes.
    block_run_ending_signals();
    std::string problem = rename_figure_temporary(file.temporary, file.name, file.what);
    file.written = false;
    if (!problem.empty()) {
      if (renamed_count == 0) return problem;
      std::string told = problem;
      told += "; ";
      told += renamed;
      told += renamed_count == 1 ? " was written" : " were written";
      return told;
    }
    renamed += renamed_count++ == 0 ? "the " : " and the ";
    renamed += quoted(file.what, file.name);
  }
  return {};
}

void close_end_files(end_files& ends) {
  for (end_file& file : ends.files) {
    if (file.written || file.temporary.file.slot >= 0) discard_figure_temporary(file.temporary);
    file.written = false;
    if (file.lock_fd >= 0) ::close(file.lock_fd);
    file.lock_fd = -1;
  }
}

}  // namespace reachrate
