#include "driver/parallel_run.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "check/check_run.h"
#include "csv/csv_output.h"
#include "driver/reach_road.h"
#include "editing/read_record.h"
#include "ftable/ftable_block.h"
#include "plot/rating_curves.h"
#include "rating/rating_table.h"

namespace reachrate {
namespace {

constexpr std::size_t chunk_lines = 256;
constexpr std::size_t line_head_chars = sizeof(input_stream::long_line_head);

struct written_reach {
  reach_record record;
  std::size_t console_end = 0;  // of its text in the chunk's buffers
  std::size_t output_end = 0;
  std::string_view last_layout;
  // --check: the reach's line and its findings, found with no earlier
  // reach of its number in mind (the main thread knows those), and the end
  // of their lines in the piece's finding text.
  std::uint64_t line = 0;
  std::vector<finding> findings;
  std::size_t findings_end = 0;
};

// A share of a chunk's lines, composed by a pipeline thread or, where it
// would wait, by the main thread: with few threads the main thread does not
// sit idle while a pipeline thread composes the chunk it waits for.
struct chunk_piece {
  std::size_t first_line = 0;
  std::size_t end_line = 0;
  output_stream console_text;
  output_stream output_text;
  std::vector<written_reach> reaches;
  std::string finding_text;  // --check: the finding lines of the reaches
  int last_outcome = read_success;  // of the line after the reaches, if any
  std::size_t last_outcome_line = 0;  // that line, in the chunk
  std::atomic<bool> claimed{true};
  std::atomic<bool> composed{false};
};

constexpr std::size_t pieces_per_chunk = 2;

struct reach_chunk {
  // Cut by the input stage: the heads of whole lines (no record reads
  // further than line_head_chars columns).
  std::unique_ptr<char[]> heads;
  std::vector<input_line> lines;
  bool input_over = false;  // no line after these
  int read_errno = 0;       // the input ended by a failed read
  std::int64_t input_offset = -1;
  std::uint64_t first_line_number = 0;     // of lines[0]
  std::vector<std::uint64_t> record_lines;  // a table: the line (or number) of each row
  // A table: the rows read by the input stage, and the problem of a bad one after them.
  std::vector<reach_record> records;
  bool bad_csv_row = false;
  row_problem problem;
  chunk_piece pieces[pieces_per_chunk];
  // Each stage's work is published to the next through this, so that the
  // hand-over is visible to race detectors as well.
  std::atomic<int> stage{0};
};

void block_run_ending_signals_here() { block_run_ending_signals(); }

// Every thread of the pipeline keeps the run-ending signals blocked, so that
// the handler always runs on the main thread, the one writer.
class signals_blocked_in_workers : public tbb::task_scheduler_observer {
 public:
  explicit signals_blocked_in_workers(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~signals_blocked_in_workers() override { observe(false); }
  void on_scheduler_entry(bool) override { block_run_ending_signals_here(); }
};

bool line_waiting(const input_stream& in) {
  return in.source_ended || std::memchr(in.buffer.get() + in.begin, '\n', in.end - in.begin) != nullptr;
}

std::int64_t bytes_read(const input_stream& in) {
  const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at) - static_cast<std::int64_t>(in.end - in.begin);
}

}  // namespace

struct parallel_run {
  input_stream input;
  table_input table;
  const run_options* options = nullptr;
  int threads = 2;
  bool input_never_waits = false;  // a regular file: a short chunk would gain nothing
  bool track_input_offset = false;
  std::vector<std::unique_ptr<reach_chunk>> chunks;

  std::mutex input_mutex;  // the input stage runs on any thread, one at a time
  std::atomic<bool> input_over{false};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<reach_chunk*> free_chunks;
  std::deque<reach_chunk*> ready_chunks;  // in input order
  std::deque<reach_chunk*> cut_chunks;    // cut, perhaps not composed yet
  bool pipeline_over = false;
  bool stopping = false;
  std::thread pipeline;
};

namespace {

// The input stage: whole lines up to chunk_lines, fewer where the next line
// has not arrived yet (records from a slow pipe are not held back).
void cut_chunk(parallel_run& run, reach_chunk& chunk) {
  input_stream& in = run.input;
  chunk.lines.clear();
  chunk.records.clear();
  chunk.record_lines.clear();
  chunk.first_line_number = in.line_number + 1;
  chunk.bad_csv_row = false;
  chunk.input_over = false;
  chunk.read_errno = 0;
  if (run.options->from != input_format::fixed) {
    while (chunk.records.size() < chunk_lines) {
      if (!chunk.records.empty() && !run.input_never_waits && !line_waiting(in)) break;
      reach_record record;
      const int outcome = read_table_record(run.table, in, record);
      if (outcome == read_success) {
        chunk.records.push_back(record);
        chunk.record_lines.push_back(table_row_line(run.table));
        continue;
      }
      chunk.input_over = true;
      chunk.read_errno = in.read_errno;
      chunk.bad_csv_row = outcome == read_bad_csv_row;
      if (chunk.bad_csv_row) chunk.problem = table_problem(run.table);
      break;
    }
    if (run.track_input_offset) chunk.input_offset = bytes_read(in);
    return;
  }
  char* head = chunk.heads.get();
  while (chunk.lines.size() < chunk_lines) {
    if (!chunk.lines.empty() && !run.input_never_waits && !line_waiting(in)) break;
    const input_line line = read_line(in);
    if (!line.exists) {
      chunk.input_over = true;
      chunk.read_errno = in.read_errno;
      break;
    }
    // A blank line is kept empty, so that its head alone tells it is blank.
    const std::size_t kept = is_blank_line(line) ? 0 : std::min(line.length, line_head_chars);
    std::memcpy(head, line.chars, kept);
    chunk.lines.push_back({head, kept, line.complete, true});
    head += kept;
    if (!line.complete) {
      chunk.input_over = true;
      break;
    }
  }
  if (run.track_input_offset) chunk.input_offset = bytes_read(in);
}

// --check: the reach as write_reach composes it, with the findings of its
// block as composed, which is the block as written, and their lines.
void compose_checked_reach(const run_options& options, std::string_view file, chunk_piece& piece,
                           written_reach& reach, std::string_view record_line) {
  const rating_table table = compute_rating_table(reach.record);
  if (!options.quiet) write_echo_line(piece.console_text, reach.record);
  if (options.to == output_format::csv) {
    write_csv_rows(piece.output_text, reach.record, table);
    reach.findings = check_reach(reach.record, table, {}, 0, record_line);
  } else {
    const std::size_t start = piece.output_text.committed.load(std::memory_order_relaxed);
    write_ftable_block(piece.output_text, reach.record, table);
    reach.findings = check_reach(reach.record, table, finished_lines(piece.output_text).substr(start), 0, record_line);
  }
  if (!reach.findings.empty())
    append_finding_lines(piece.finding_text, file, reach.line, true, reach.record.RCH, reach.findings);
  reach.findings_end = piece.finding_text.size();
}

// The parallel stage: the one road of a reach, into the piece's text.
void compose_piece(const run_options& options, std::string_view file, const reach_chunk& chunk, chunk_piece& piece) {
  clear_memory_output(piece.console_text);
  clear_memory_output(piece.output_text);
  piece.reaches.clear();
  piece.finding_text.clear();
  piece.last_outcome = read_success;
  const bool from_table = options.from != input_format::fixed;
  for (std::size_t line = piece.first_line; line < piece.end_line; ++line) {
    written_reach reach;
    if (from_table) {
      reach.record = chunk.records[line];
    } else {
      if (chunk.lines[line].length == 0) continue;  // blank
      const int outcome = read_reach_record_line(chunk.lines[line], reach.record);
      if (outcome != read_success) {
        piece.last_outcome = outcome;
        piece.last_outcome_line = line;
        break;
      }
    }
    reach.line = from_table ? chunk.record_lines[line] : chunk.first_line_number + line;
    if (options.check)
      compose_checked_reach(options, file, piece, reach,
                            from_table ? std::string_view{}
                                     : std::string_view(chunk.lines[line].chars, chunk.lines[line].length));
    else
      write_reach(piece.console_text, piece.output_text, reach.record, options);
    reach.console_end = piece.console_text.committed.load(std::memory_order_relaxed);
    reach.output_end = piece.output_text.committed.load(std::memory_order_relaxed);
    reach.last_layout = piece.output_text.layout_text;
    piece.reaches.push_back(std::move(reach));
  }
}

chunk_piece* claim_piece(reach_chunk& chunk) {
  for (chunk_piece& piece : chunk.pieces)
    if (!piece.claimed.exchange(true, std::memory_order_acq_rel)) return &piece;
  return nullptr;
}

bool all_claimed(const reach_chunk& chunk) {
  for (const chunk_piece& piece : chunk.pieces)
    if (!piece.claimed.load(std::memory_order_acquire)) return false;
  return true;
}

reach_chunk* take_free_chunk(parallel_run& run) {
  std::unique_lock lock(run.mutex);
  run.changed.wait(lock, [&] { return !run.free_chunks.empty() || run.stopping; });
  if (run.stopping) return nullptr;
  reach_chunk* chunk = run.free_chunks.back();
  run.free_chunks.pop_back();
  return chunk;
}

void publish_cut_chunk(parallel_run& run, reach_chunk* chunk) {
  const std::lock_guard lock(run.mutex);
  while (!run.cut_chunks.empty() && all_claimed(*run.cut_chunks.front())) run.cut_chunks.pop_front();
  chunk->stage.store(1, std::memory_order_release);
  const std::size_t lines =
      run.options->from != input_format::fixed ? chunk->records.size() : chunk->lines.size();
  for (std::size_t i = 0; i < pieces_per_chunk; ++i) {
    chunk_piece& piece = chunk->pieces[i];
    piece.first_line = lines * i / pieces_per_chunk;
    piece.end_line = lines * (i + 1) / pieces_per_chunk;
    piece.composed.store(false, std::memory_order_relaxed);
    piece.claimed.store(false, std::memory_order_release);
  }
  run.cut_chunks.push_back(chunk);
  run.changed.notify_all();
}

void compose_claimed_piece(parallel_run& run, reach_chunk& chunk, chunk_piece& piece) {
  (void)chunk.stage.load(std::memory_order_acquire);
  compose_piece(*run.options, run.input.name, chunk, piece);
  const std::lock_guard lock(run.mutex);
  piece.composed.store(true, std::memory_order_release);
  run.changed.notify_all();
}

// The parallel stage: the pieces no other thread took, then the wait for
// those the main thread took.
void compose_or_await(parallel_run& run, reach_chunk& chunk) {
  while (chunk_piece* piece = claim_piece(chunk)) compose_claimed_piece(run, chunk, *piece);
  std::unique_lock lock(run.mutex);
  run.changed.wait(lock, [&] {
    for (const chunk_piece& piece : chunk.pieces)
      if (!piece.composed.load(std::memory_order_acquire)) return false;
    return true;
  });
}

void run_pipeline(parallel_run& run) {
  block_run_ending_signals_here();
  // Held from the start, so that the end can wait for every worker to stop.
  tbb::task_scheduler_handle scheduler{tbb::attach{}};
  {
    // -j N holds even where N is more than the cores.
    const tbb::global_control allowed(tbb::global_control::max_allowed_parallelism,
                                      static_cast<std::size_t>(run.threads));
    tbb::task_arena arena(run.threads - 1);  // with the main thread, the writer: threads in all
    signals_blocked_in_workers observer(arena);
    arena.execute([&] {
      tbb::parallel_pipeline(
          run.chunks.size(),
          tbb::make_filter<void, reach_chunk*>(tbb::filter_mode::serial_in_order,
                                               [&](tbb::flow_control& control) -> reach_chunk* {
                                                 const std::lock_guard lock(run.input_mutex);
                                                 reach_chunk* chunk = run.input_over ? nullptr : take_free_chunk(run);
                                                 if (chunk == nullptr) {
                                                   control.stop();
                                                   return nullptr;
                                                 }
                                                 cut_chunk(run, *chunk);
                                                 run.input_over = chunk->input_over;
                                                 publish_cut_chunk(run, chunk);
                                                 return chunk;
                                               }) &
              tbb::make_filter<reach_chunk*, reach_chunk*>(tbb::filter_mode::parallel,
                                                           [&](reach_chunk* chunk) {
                                                             compose_or_await(run, *chunk);
                                                             return chunk;
                                                           }) &
              tbb::make_filter<reach_chunk*, void>(tbb::filter_mode::serial_in_order, [&](reach_chunk* chunk) {
                (void)chunk->stage.load(std::memory_order_acquire);
                const std::lock_guard lock(run.mutex);
                run.ready_chunks.push_back(chunk);
                run.changed.notify_all();
              }));
    });
  }
  // The workers are joined: whatever they touched is done with.
  (void)tbb::finalize(scheduler, std::nothrow);
  const std::lock_guard lock(run.mutex);
  run.pipeline_over = true;
  run.changed.notify_all();
}

// The next chunk in input order, or nullptr when there is none. The echo
// lines so far are shown before any wait, as the one-thread loop shows them
// before it waits for input.
reach_chunk* take_ready_chunk(parallel_run& run, run_files& files) {
  std::unique_lock lock(run.mutex);
  bool console_shown = false;
  while (run.ready_chunks.empty() && !run.pipeline_over) {
    // Rather than wait, the main thread composes the oldest chunk no thread has taken.
    reach_chunk* idle = nullptr;
    chunk_piece* piece = nullptr;
    for (reach_chunk* chunk : run.cut_chunks) {
      piece = claim_piece(*chunk);
      if (piece != nullptr) {
        idle = chunk;
        break;
      }
    }
    if (piece != nullptr) {
      lock.unlock();
      compose_claimed_piece(run, *idle, *piece);
      lock.lock();
      continue;
    }
    if (!console_shown) {
      lock.unlock();
      flush_output(files.console);
      console_shown = true;
      lock.lock();
      continue;
    }
    run.changed.wait(lock);
  }
  if (run.ready_chunks.empty()) return nullptr;
  reach_chunk* chunk = run.ready_chunks.front();
  run.ready_chunks.pop_front();
  return chunk;
}

void give_back_chunk(parallel_run& run, reach_chunk* chunk) {
  const std::lock_guard lock(run.mutex);
  run.free_chunks.push_back(chunk);
  run.changed.notify_all();
}

// The chunk's text appended to the run's streams. Where the output buffer
// would fill part way through a reach, that reach is composed again straight
// into the run's streams, so that the buffer is written out at exactly the
// moments, and with exactly the outcomes, of the one-thread loop. Returns
// false after a failed write; handed counts the reaches written, the one
// whose write failed among them.
bool hand_over_piece(run_files& files, const run_options& options, const chunk_piece& chunk, std::size_t& handed) {
  handed = chunk.reaches.size();
  output_stream& out = files.output;
  if (out.fd.load(std::memory_order_relaxed) < 0) return true;  // a dry run of --check, which is quiet too
  const char* console_text = chunk.console_text.buffer.get();
  const char* output_text = chunk.output_text.buffer.get();
  std::size_t console_from = 0;
  std::size_t output_from = 0;
  std::size_t next = 0;
  while (next < chunk.reaches.size()) {
    const std::size_t free_room = out.capacity - out.committed.load(std::memory_order_relaxed);
    const std::size_t room = free_room > largest_write_chars ? free_room - largest_write_chars : 0;
    std::size_t last = next;
    while (last < chunk.reaches.size() && chunk.reaches[last].output_end - output_from <= room) ++last;
    if (last == next) {
      write_reach(files.console, out, chunk.reaches[next].record, options);
      if (out.failure != output_failure::none) {
        handed = next + 1;
        return false;
      }
      ++last;
    } else {
      const written_reach& end = chunk.reaches[last - 1];
      append_finished_lines(files.console, console_text + console_from, end.console_end - console_from,
                            echo_line_layout.text());
      const std::size_t length = end.output_end - output_from;
      char* p = begin_write(out, length, end.last_layout);
      std::memcpy(p, output_text + output_from, length);
      end_write(out, p + length);
    }
    console_from = chunk.reaches[last - 1].console_end;
    output_from = chunk.reaches[last - 1].output_end;
    next = last;
  }
  return true;
}

// The findings of the first reaches of a piece, in input order.
void note_checked_piece(check_run& check, std::string_view file, const run_options& options, const chunk_piece& piece,
                        std::size_t reaches) {
  std::size_t block_start = 0;
  std::size_t lines_start = 0;
  for (std::size_t i = 0; i < reaches; ++i) {
    const written_reach& reach = piece.reaches[i];
    const std::string_view block = options.to == output_format::ftable
                                       ? std::string_view(piece.output_text.buffer.get() + block_start,
                                                          reach.output_end - block_start)
                                       : std::string_view{};
    note_checked_reach(check, file, reach.line, reach.record, block, reach.findings,
                       std::string_view(piece.finding_text).substr(lines_start, reach.findings_end - lines_start));
    block_start = reach.output_end;
    lines_start = reach.findings_end;
  }
}

}  // namespace

int resolve_job_count(int jobs) {
  if (jobs > 0) return jobs;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int available = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return std::clamp(available, 1, most_helpful_jobs);
}

void parallel_run_deleter::operator()(parallel_run* run) const { delete run; }

parallel_run_handle start_parallel_run(run_files& files, const run_options& options, table_input& table,
                                       int threads, bool track_input_offset) {
  parallel_run_handle run(new parallel_run);
  run->table = std::move(table);
  run->input = std::move(files.input);
  run->input.flush_before_read = nullptr;  // the console is the main thread's
  files.input.fd = -1;
  files.input.name = run->input.name;
  run->options = &options;
  run->threads = threads;
  struct stat info {};
  run->input_never_waits = ::fstat(run->input.fd, &info) == 0 && S_ISREG(info.st_mode);
  run->track_input_offset = track_input_offset;
  // Two chunks for each thread: one being composed, one waiting to be written.
  run->chunks.resize(2 * static_cast<std::size_t>(threads));
  for (auto& chunk : run->chunks) {
    chunk = std::make_unique<reach_chunk>();
    chunk->heads = std::make_unique<char[]>(chunk_lines * line_head_chars);
    chunk->lines.reserve(chunk_lines);
    for (chunk_piece& piece : chunk->pieces) {
      piece.reaches.reserve(chunk_lines / pieces_per_chunk + 1);
      attach_memory_output(piece.console_text, chunk_lines / pieces_per_chunk * 128);
      attach_memory_output(piece.output_text, chunk_lines / pieces_per_chunk * 1280);
    }
    run->free_chunks.push_back(chunk.get());
  }
  // The pipeline's threads start with the run-ending signals blocked.
  sigset_t previous;
  block_run_ending_signals(&previous);
  run->pipeline = std::thread(run_pipeline, std::ref(*run));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return run;
}

reach_loop_end write_parallel_reaches(parallel_run& run, run_files& files, progress_line& progress,
                                      std::uint64_t& reaches_done, row_problem& problem, rating_curves* curves,
                                      check_run* check) {
  while (reach_chunk* chunk = take_ready_chunk(run, files)) {
    (void)chunk->stage.load(std::memory_order_acquire);
    int last_outcome = read_success;
    for (const chunk_piece& piece : chunk->pieces) {
      (void)piece.composed.load(std::memory_order_acquire);
      std::size_t handed = 0;
      const bool written = hand_over_piece(files, *run.options, piece, handed);
      if (check != nullptr) note_checked_piece(*check, files.input.name, *run.options, piece, handed);
      if (!written) return reach_loop_end::write_failed;
      if (curves != nullptr)
        for (const written_reach& reach : piece.reaches) keep_plotted_reach(*curves, reach.record);
      reaches_done += piece.reaches.size();
      last_outcome = piece.last_outcome;
      if (last_outcome == read_malformed) {
        // The malformed record's line, for its message; the chunk stays until the run is finished.
        files.input.line_number = chunk->first_line_number + piece.last_outcome_line;
        files.input.latest_line = chunk->lines[piece.last_outcome_line];
      }
      if (last_outcome != read_success) break;
    }
    update_progress(progress, reaches_done, chunk->input_offset);
    if (last_outcome == read_malformed) return reach_loop_end::malformed;
    if (last_outcome == read_end_of_input) return reach_loop_end::input_ended;
    if (chunk->input_over) {
      if (chunk->bad_csv_row) {
        problem = chunk->problem;
        return reach_loop_end::bad_csv_row;
      }
      if (chunk->read_errno == 0) return reach_loop_end::input_ended;
      files.input.read_errno = chunk->read_errno;
      return reach_loop_end::read_failed;
    }
    give_back_chunk(run, chunk);
  }
  return reach_loop_end::input_ended;
}

bool input_never_waits(const parallel_run& run) { return run.input_never_waits; }

void finish_parallel_run(parallel_run& run) {
  {
    const std::lock_guard lock(run.mutex);
    run.stopping = true;
    run.changed.notify_all();
  }
  if (run.pipeline.joinable()) run.pipeline.join();
  if (run.input.fd >= 0) ::close(run.input.fd);
  run.input.fd = -1;
}

}  // namespace reachrate
