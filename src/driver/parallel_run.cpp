#include "driver/parallel_run.h"

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "check/check_run.h"
#include "csv/csv_output.h"
#include "driver/reach_record.h"
#include "driver/reach_road.h"
#include "editing/read_record.h"
#include "ftable/ftable_block.h"
#include "plot/rating_curves.h"
#include "properties/property_table.h"
#include "rating/rate_reach.h"

namespace reachrate {
namespace {

// 128 reaches a chunk: half of 256's memory for the chunks in flight, for
// about 4% of the time at 15 threads and none at two.
constexpr std::size_t chunk_lines = 128;
// Of cross-sections: the reaches of a chunk hold about this many bytes of
// sections and of the text they give, so that the chunks in flight stay
// within a run's memory whatever a section holds (a reach of sections
// larger than this is a chunk of its own).
constexpr std::size_t chunk_section_bytes = std::size_t{1} << 18;
constexpr std::size_t line_head_chars = sizeof(input_stream::long_line_head);
// The rows of a CSV chunk; a longer row is read by the input stage itself,
// so that memory stays bounded whatever a row holds.
constexpr std::size_t csv_chunk_chars = std::size_t{1} << 16;
// A chunk's text shorter than this is copied into the output buffer rather
// than kept until the next write, so that few chunks wait there (a slow
// pipe gives chunks of a reach or two).
constexpr std::size_t kept_text_chars = std::size_t{1} << 16;

struct written_reach {
  reach item;
  std::size_t console_end = 0;  // of its text in the chunk's buffers
  std::size_t output_end = 0;
  std::string_view last_layout;
  // What its road left for the main thread: --check's findings, found with
  // no earlier reach of its number in mind (the main thread knows those), and
  // the end of their lines in the chunk's finding text; --observed's notes.
  taken_reach taken;
  std::size_t findings_end = 0;
};

struct reach_chunk {
  std::uint64_t number = 0;  // in input order
  // Cut by the input stage: the heads of whole lines (no record reads
  // further than line_head_chars columns), or whole CSV rows.
  std::unique_ptr<char[]> text;
  std::size_t text_capacity = 0;
  std::size_t text_length = 0;
  std::vector<input_line> lines;        // fixed columns
  std::uint64_t first_line_number = 0;  // of the text's first line
  // A GeoPackage or DBF table: the rows read by the input stage, and their numbers.
  std::vector<reach_record> records;
  std::vector<std::uint64_t> record_lines;
  // Cross-sections: the reaches read by the input stage, the source's notes
  // before each, and those after the last (with the warning of sections
  // left out) where the input ends in the chunk.
  std::vector<reach> items;
  std::vector<std::string> item_notes;
  std::string end_notes;
  // CSV: a row too long for the text, read by the input stage, after the
  // text's rows; or the bad row it found there.
  bool has_long_row = false;
  reach_record long_row;
  std::size_t long_row_line = 0;
  bool bad_csv_row = false;
  row_problem problem;
  bool input_over = false;  // no line after these
  int read_errno = 0;       // the input ended by a failed read
  std::int64_t input_offset = -1;

  // Composed by whichever thread took the chunk.
  output_stream console_text;
  output_stream output_text;
  std::vector<written_reach> reaches;
  std::string finding_text;  // --check: the finding lines of the reaches
  rating_table table;        // the latest reach's
  output_stream block_room;  // --check: a block composed once more (never: the chunk's text holds it whole)
  // A GeoPackage or DBF table read in ranges: the range the thread that
  // composes the chunk reads.
  bool has_range = false;
  gpkg_key_range key_range;
  dbf_record_range record_range;
  int last_outcome = read_success;  // of the record after the reaches, if any
  std::size_t last_outcome_line = 0;  // that record's line, in the chunk
  // A plain run's reaches of no use to a model, counted as they are composed;
  // quiet: no reach has notes, so the main thread notes the chunk as a whole.
  unusable_reaches unusable;
  bool quiet = true;
};

bool line_waiting(const input_stream& in) {
  return in.source_ended || std::memchr(in.buffer.get() + in.begin, '\n', in.end - in.begin) != nullptr;
}

std::int64_t bytes_read(const input_stream& in) {
  const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at) - static_cast<std::int64_t>(in.end - in.begin);
}

}  // namespace

// Every thread runs the same step (the main one too, while it would wait, in
// small runs): under the input lock, cut the next chunk of the input; then
// compose it; then put it where the main thread, the one writer, takes the
// chunks in input order.
struct parallel_run {
  input_stream input;
  table_input table;  // the input stage's
  csv_input header;   // as read before the threads start: each thread's CSV reader starts from it
  const run_options* options = nullptr;
  const reach_road* road = nullptr;
  bool input_never_waits = false;  // a regular file: a short chunk would gain nothing
  bool track_input_offset = false;
  // A GeoPackage or DBF table whose rows the composing threads read, each
  // a range the input stage cuts; each thread its own GeoPackage connection.
  bool table_ranges = false;
  std::atomic<int> next_reader{0};
  // The main thread composes too while it would wait, where that pays: with
  // two or three threads in all (1,000,000 reaches: -j 2 1.13 s against
  // 1.82 s without, -j 3 0.69 against 0.74 s); with four it holds the
  // writes back more than it gains (0.62 against 0.53 s), with eight it is
  // the same.
  bool main_composes = false;
  std::size_t window = 4;  // chunks cut and not yet written: two for each thread

  std::mutex input_mutex;  // the input stage, one thread at a time
  bool input_over = false;
  std::uint64_t next_cut = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<reach_chunk>> chunks;
  std::vector<reach_chunk*> free_chunks;
  std::vector<reach_chunk*> composed;  // by number modulo window
  std::uint64_t next_written = 0;
  bool stopping = false;
  std::size_t parked = 0;  // threads done composing, waiting to be joined
  bool released = false;   // the threads parked may end

  std::vector<reach_chunk*> kept;  // the writer's: chunks whose text waits for the next write
  output_stream scratch;           // the writer's: a reach composed once more
  rating_table scratch_table;
  property_scratch scratch_properties;
  std::vector<std::thread> workers;
};

namespace {

// Each thread's own reader of CSV rows, with the header as read at the start.
struct row_reader {
  input_stream rows;
  csv_input csv;
  // Reaches read and not yet composed, rated together first.
  reach pending[reaches_rated_together];
  int pending_count = 0;
  std::unique_ptr<rating_table[]> tables;
  // The rows of a table read in ranges: the thread's connection, or its buffer of records.
  int gpkg_reader = -1;
  std::vector<char> dbf_records;
};

void cut_fixed_chunk(parallel_run& run, reach_chunk& chunk) {
  input_stream& in = run.input;
  char* head = chunk.text.get();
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
}

// Whole rows only, found by their line ends outside quotes; fewer where the
// next row has not arrived yet, so that rows read before a stalled read are
// written as at one thread.
void cut_csv_chunk(parallel_run& run, reach_chunk& chunk) {
  input_stream& in = run.input;
  csv_input& csv = run.table.csv;
  const char separator = csv.header.separator;
  chunk.first_line_number = csv.line;
  std::size_t rows = 0;
  while (rows < chunk_lines) {
    std::size_t end = find_csv_row_end(in.buffer.get(), in.begin, in.end, separator);
    while (end == std::string_view::npos) {
      if (in.source_ended) {
        chunk.input_over = true;
        chunk.read_errno = in.read_errno;
        if (in.read_errno == 0 && in.begin < in.end) end = in.end;  // the last row, without its line end
        break;
      }
      if (chunk.text_length > 0 && !run.input_never_waits) return;
      if (in.end - in.begin >= csv_chunk_chars) break;
      if (!read_more(in) && !in.source_ended) break;
      end = find_csv_row_end(in.buffer.get(), in.begin, in.end, separator);
    }
    if (end == std::string_view::npos && chunk.input_over) return;
    const bool fits = end != std::string_view::npos && end - in.begin <= chunk.text_capacity - chunk.text_length;
    if (!fits) {
      if (chunk.text_length > 0) return;
      // A row longer than a chunk's text: read here, at any length.
      const int outcome = read_csv_record(in, csv, chunk.long_row);
      chunk.long_row_line = csv.row_line;
      chunk.has_long_row = outcome == read_success;
      chunk.bad_csv_row = outcome == read_bad_csv_row;
      if (chunk.bad_csv_row) chunk.problem = csv.problem;
      if (outcome != read_success) {
        chunk.input_over = true;
        chunk.read_errno = in.read_errno;
      }
      return;
    }
    const std::size_t length = end - in.begin;
    const char* row = in.buffer.get() + in.begin;
    std::memcpy(chunk.text.get() + chunk.text_length, row, length);
    chunk.text_length += length;
    csv.line += static_cast<std::size_t>(std::count(row, row + length, '\n'));
    in.begin = end;
    ++rows;
    if (chunk.input_over) return;
  }
}

// The rows of a GeoPackage or DBF table, read by the input stage: their
// reader is one, and reads no stream that could wait.
void cut_table_chunk(parallel_run& run, reach_chunk& chunk) {
  while (chunk.records.size() < chunk_lines) {
    reach_record record;
    const int outcome = read_table_record(run.table, run.input, record);
    if (outcome == read_success) {
      chunk.records.push_back(record);
      chunk.record_lines.push_back(table_row_line(run.table));
      continue;
    }
    chunk.input_over = true;
    chunk.bad_csv_row = outcome == read_bad_csv_row;
    if (chunk.bad_csv_row) chunk.problem = table_problem(run.table);
    break;
  }
}

// What a section takes in a chunk: its own values and, where its property
// table is the output, that table's text (a row of about 160 characters
// for each elevation, and the header's).
std::size_t section_bytes(const cross_section& s, bool properties) {
  std::size_t bytes = sizeof(cross_section) + s.RIVER.size() + s.REACH.size() + s.RS.size() +
                      s.POINTS.size() * sizeof(section_point) + s.ROUGHNESS.size() * sizeof(roughness_break) +
                      (s.INEFFECTIVE.size() + s.OBSTRUCTIONS.size()) * sizeof(station_block);
  if (properties) bytes += (count_table_elevations(s) + 1) * 160;
  return bytes;
}

// The reaches of cross-sections, read by the input stage: at most
// chunk_section_bytes of them a chunk, and at least one reach.
void cut_section_chunk(parallel_run& run, reach_chunk& chunk) {
  section_source& source = run.table.sections;
  const bool properties = run.road->sink == reach_sink::properties;
  std::size_t bytes = 0;
  while (chunk.items.size() < chunk_lines && bytes < chunk_section_bytes) {
    reach item;
    const int outcome = read_section_input(run.table, run.input, item);
    if (outcome == read_success) {
      for (const cross_section& s : std::get<section_set>(item.geometry).SECTIONS)
        bytes += section_bytes(s, properties);
      chunk.items.push_back(std::move(item));
      chunk.item_notes.push_back(std::move(source.notes));
      source.notes.clear();
      continue;
    }
    chunk.input_over = true;
    chunk.read_errno = run.input.read_errno;
    chunk.bad_csv_row = outcome == read_bad_csv_row;
    if (chunk.bad_csv_row) chunk.problem = table_problem(run.table);
    chunk.end_notes = std::move(source.notes);
    source.notes.clear();
    if (!chunk.bad_csv_row && chunk.read_errno == 0)
      chunk.end_notes += left_out_warning(source, run.input.name, run.options->reach_map_name);
    break;
  }
}

// A range of a GeoPackage or DBF table, which the composing thread reads.
void cut_range_chunk(parallel_run& run, reach_chunk& chunk) {
  chunk.has_range = run.options->from == input_format::gpkg
                        ? cut_gpkg_range(run.table.gpkg, chunk_lines, chunk.key_range)
                        : cut_dbf_range(run.table.dbf, chunk_lines, chunk.record_range);
  chunk.input_over = !chunk.has_range;
}

void cut_chunk(parallel_run& run, reach_chunk& chunk) {
  chunk.lines.clear();
  chunk.records.clear();
  chunk.record_lines.clear();
  chunk.items.clear();
  chunk.item_notes.clear();
  chunk.end_notes.clear();
  chunk.text_length = 0;
  chunk.first_line_number = run.input.line_number + 1;
  chunk.has_long_row = chunk.bad_csv_row = chunk.input_over = chunk.has_range = false;
  chunk.read_errno = 0;
  if (reads_sections(run.options->from))
    cut_section_chunk(run, chunk);
  else if (run.options->from == input_format::csv)
    cut_csv_chunk(run, chunk);
  else if (run.options->from == input_format::fixed)
    cut_fixed_chunk(run, chunk);
  else
    run.table_ranges ? cut_range_chunk(run, chunk) : cut_table_chunk(run, chunk);
  if (run.track_input_offset) chunk.input_offset = bytes_read(run.input);
}

// The reach on its road, into the chunk's texts; table: its own, rated
// already, or nullptr.
void compose_reach(const parallel_run& run, reach_chunk& chunk, written_reach& reach, rating_table* table = nullptr) {
  const std::string_view file = run.input.name;
  take_reach(*run.road, reach.item, file, table != nullptr ? *table : chunk.table, chunk.console_text,
             chunk.output_text, chunk.block_room, reach.taken, nullptr, table != nullptr);
  // A dry run's block, composed to be judged, is kept with the chunk's text
  // (which no file takes) until it is noted; the text may move as it grows,
  // so the block is found again where it is noted.
  if (run.road->sink == reach_sink::none && !reach.taken.block.empty())
    append_finished_lines(chunk.output_text, reach.taken.block.data(), reach.taken.block.size(),
                          ftable_closing_layout.text());
  reach.taken.block = {};
  chunk.quiet = chunk.quiet && reach.taken.notes.empty();
  if (!reach.taken.usable) note_unusable_reach(chunk.unusable, reach.item.where.line, reach.item.RCH);
  if (run.road->check && !reach.taken.findings.empty())
    append_finding_lines(chunk.finding_text, file, reach.item.where.line, true, reach.item.RCH, reach.taken.findings);
  reach.findings_end = chunk.finding_text.size();
  reach.console_end = chunk.console_text.committed.load(std::memory_order_relaxed);
  reach.output_end = chunk.output_text.committed.load(std::memory_order_relaxed);
  reach.last_layout = chunk.output_text.layout_text;
  chunk.reaches.push_back(std::move(reach));
}

// The reaches waiting in the reader, rated together and composed in order.
void compose_pending(const parallel_run& run, reach_chunk& chunk, row_reader& reader) {
  if (reader.pending_count == 0) return;
  rate_reaches(reader.pending, reader.pending_count, reader.tables.get());
  for (int i = 0; i < reader.pending_count; ++i) {
    written_reach reach;
    reach.item = reader.pending[i];
    compose_reach(run, chunk, reach, rated_with_others(reach.item) ? &reader.tables[i] : nullptr);
  }
  reader.pending_count = 0;
}

// The next reach of the chunk: composed at once, or where the road allows
// it, rated with the next few first.
void add_reach(const parallel_run& run, reach_chunk& chunk, row_reader& reader, const reach& item) {
  if (!rated_together(*run.road)) {
    written_reach reach;
    reach.item = item;
    compose_reach(run, chunk, reach);
    return;
  }
  if (reader.tables == nullptr) reader.tables = std::make_unique_for_overwrite<rating_table[]>(reaches_rated_together);
  reader.pending[reader.pending_count++] = item;
  if (reader.pending_count == reaches_rated_together) compose_pending(run, chunk, reader);
}

// The CSV rows of a chunk, read in place: the chunk lends its text to the
// thread's reader for the time.
void compose_csv_rows(const parallel_run& run, reach_chunk& chunk, row_reader& reader) {
  input_stream& rows = reader.rows;
  rows.buffer = std::move(chunk.text);
  rows.capacity = chunk.text_capacity;
  rows.begin = 0;
  rows.end = chunk.text_length;
  rows.source_ended = true;
  reader.csv.line = chunk.first_line_number;
  reach_record record;
  while (true) {
    const int outcome = read_csv_record(rows, reader.csv, record);
    if (outcome == read_end_of_input) break;
    if (outcome == read_bad_csv_row) {
      chunk.last_outcome = read_bad_csv_row;
      chunk.problem = reader.csv.problem;
      break;
    }
    add_reach(run, chunk, reader, reach_of_record(record, reader.csv.row_line));
  }
  if (chunk.has_long_row && chunk.last_outcome == read_success)
    add_reach(run, chunk, reader, reach_of_record(chunk.long_row, chunk.long_row_line));
  compose_pending(run, chunk, reader);
  chunk.text = std::move(rows.buffer);
}

void compose_chunk(const parallel_run& run, reach_chunk& chunk, row_reader& reader) {
  clear_memory_output(chunk.console_text);
  clear_memory_output(chunk.output_text);
  chunk.reaches.clear();
  chunk.finding_text.clear();
  chunk.unusable = {};
  chunk.quiet = true;
  chunk.last_outcome = read_success;
  if (run.options->from == input_format::csv) {
    compose_csv_rows(run, chunk, reader);
    return;
  }
  if (chunk.has_range) {
    const int outcome =
        run.options->from == input_format::gpkg
            ? read_gpkg_range(run.table.gpkg, reader.gpkg_reader, chunk.key_range, chunk.records, chunk.record_lines,
                              chunk.problem)
            : read_dbf_range(run.table.dbf, chunk.record_range, reader.dbf_records, chunk.records, chunk.record_lines,
                             chunk.problem);
    if (outcome != read_success) chunk.last_outcome = outcome;
  }
  for (std::size_t row = 0; row < chunk.records.size(); ++row)
    add_reach(run, chunk, reader, reach_of_record(chunk.records[row], chunk.record_lines[row]));
  compose_pending(run, chunk, reader);
  for (std::size_t i = 0; i < chunk.items.size(); ++i) {
    written_reach reach;
    reach.item = std::move(chunk.items[i]);
    reach.taken.notes = std::move(chunk.item_notes[i]);
    compose_reach(run, chunk, reach);
  }
  reach_record record;
  for (std::size_t line = 0; line < chunk.lines.size(); ++line) {
    const input_line& text = chunk.lines[line];
    if (text.length == 0) continue;  // blank
    const int outcome = read_reach_record_line(text, record);
    if (outcome != read_success) {
      chunk.last_outcome = outcome;
      chunk.last_outcome_line = line;
      break;
    }
    add_reach(run, chunk, reader,
              reach_of_record(record, chunk.first_line_number + line, std::string_view(text.chars, text.length)));
  }
  compose_pending(run, chunk, reader);
}

reach_chunk* new_chunk(const parallel_run& run) {
  auto chunk = std::make_unique<reach_chunk>();
  const bool from_csv = run.options->from == input_format::csv;
  chunk->text_capacity = from_csv ? csv_chunk_chars : chunk_lines * line_head_chars;
  chunk->text = std::make_unique_for_overwrite<char[]>(chunk->text_capacity);
  if (!from_csv) chunk->lines.reserve(chunk_lines);
  chunk->reaches.reserve(chunk_lines + 1);
  attach_memory_output(chunk->console_text, chunk_lines * 128);
  attach_memory_output(chunk->output_text, chunk_lines * 1280);
  if (run.road->check) attach_memory_output(chunk->block_room, std::size_t{1} << 12);
  return chunk.release();
}

// A chunk to cut into, once the writer is near enough: nullptr when the run
// is stopping, or, for a thread that must not wait, when there is none.
reach_chunk* take_free_chunk(parallel_run& run, bool wait) {
  std::unique_lock lock(run.mutex);
  auto ready = [&] { return run.stopping || run.next_cut < run.next_written + run.window; };
  if (!wait && !ready()) return nullptr;
  run.changed.wait(lock, ready);
  if (run.stopping) return nullptr;
  if (run.free_chunks.empty()) {
    run.chunks.emplace_back(new_chunk(run));
    return run.chunks.back().get();
  }
  reach_chunk* chunk = run.free_chunks.back();
  run.free_chunks.pop_back();
  return chunk;
}

// The one step of every thread. False when there is no chunk to compose
// (the input is over, the run is stopping, or, with wait false, the input
// or the window is busy).
bool compose_next_chunk(parallel_run& run, row_reader& reader, bool wait) {
  std::unique_lock input(run.input_mutex, std::defer_lock);
  if (wait)
    input.lock();
  else if (!input.try_lock())
    return false;
  if (run.input_over) return false;
  reach_chunk* chunk = take_free_chunk(run, wait);
  if (chunk == nullptr) return false;
  chunk->number = run.next_cut++;
  cut_chunk(run, *chunk);
  run.input_over = chunk->input_over;
  input.unlock();
  compose_chunk(run, *chunk, reader);
  const std::lock_guard lock(run.mutex);
  run.composed[chunk->number % run.window] = chunk;
  run.changed.notify_all();
  return true;
}

void start_row_reader(parallel_run& run, row_reader& reader) {
  reader.csv = run.header;
  reader.rows.fd = -1;
  if (run.table_ranges && run.options->from == input_format::gpkg) reader.gpkg_reader = run.next_reader++;
}

void work(parallel_run& run) {
  try {
    row_reader reader;
    start_row_reader(run, reader);
    while (compose_next_chunk(run, reader, true)) {
    }
    // Parked until the run joins it: a thread ended and not joined when a
    // signal ends the run would be one the run leaked.
    std::unique_lock lock(run.mutex);
    ++run.parked;
    run.changed.notify_all();
    run.changed.wait(lock, [&] { return run.released; });
  } catch (...) {
    end_run_out_of_memory();
  }
}

// The next chunk in input order. While it is not composed yet, the main
// thread may compose the next one to be cut; before it waits, it shows the
// echo lines so far, as the one-thread loop does before it waits for input.
reach_chunk* take_next_chunk(parallel_run& run, run_files& files, row_reader& reader) {
  bool console_shown = false;
  bool tried = false;  // to compose, since the latest wait
  std::unique_lock lock(run.mutex);
  while (true) {
    reach_chunk*& slot = run.composed[run.next_written % run.window];
    if (slot != nullptr) {
      reach_chunk* chunk = slot;
      slot = nullptr;
      return chunk;
    }
    // After each step without the lock, the chunk may have come.
    if (run.main_composes && !tried) {
      lock.unlock();
      tried = !compose_next_chunk(run, reader, false);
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
    tried = false;
  }
}

void give_back_chunks(parallel_run& run, reach_chunk* const* chunks, std::size_t count) {
  const std::lock_guard lock(run.mutex);
  run.free_chunks.insert(run.free_chunks.end(), chunks, chunks + count);
}

// The chunk is written: the next may be cut.
void finish_chunk(parallel_run& run) {
  const std::lock_guard lock(run.mutex);
  ++run.next_written;
  run.changed.notify_all();
}

// Where the one-thread loop would write its buffer out part way through the
// reach, with room characters left in it: the reach composed once more
// into a text of that capacity, the length at which it first outgrew it.
std::size_t write_point(parallel_run& run, const reach& item, std::size_t room, std::string_view& layout) {
  attach_memory_output(run.scratch, room);
  if (run.road->sink == reach_sink::properties) {
    for (const cross_section& s : std::get<section_set>(item.geometry).SECTIONS)
      write_section_properties(run.scratch, s, run.scratch_properties);
    layout = run.scratch.outgrown_layout;
    return run.scratch.outgrown_at;
  }
  rate_reach(item, run.scratch_table);
  if (run.road->sink == reach_sink::csv)
    write_csv_rows(run.scratch, item.RCH, run.scratch_table, run.options->csv_separator);
  else
    write_ftable_block(run.scratch, item.RCH, run.scratch_table);
  layout = run.scratch.outgrown_layout;
  return run.scratch.outgrown_at;
}

// Writes whatever waits and gives back the chunks that held it.
bool write_waiting_text(parallel_run& run, output_stream& out) {
  flush_output(out);
  give_back_chunks(run, run.kept.data(), run.kept.size());
  run.kept.clear();
  return out.failure == output_failure::none;
}

// The chunk's text handed on to the output in place, written out at exactly
// the moments the one-thread loop writes its buffer: where the text waiting
// would fill the buffer part way through a reach, the line at which the
// one-thread loop writes is found by composing that reach once more. The
// echo lines go to the console before each write. Returns false after a
// failed write; handed counts the reaches written, the one whose write
// failed among them; kept tells that the chunk's text waits for the next
// write.
bool hand_on_chunk(parallel_run& run, run_files& files, reach_chunk& chunk, std::size_t& handed, bool& kept) {
  handed = chunk.reaches.size();
  kept = false;
  output_stream& out = files.output;
  const char* const console_text = chunk.console_text.buffer.get();
  std::size_t console_from = 0;
  auto show_echo_lines = [&](std::size_t end) {
    append_finished_lines(files.console, console_text + console_from, end - console_from, echo_line_layout.text());
    console_from = end;
  };
  const std::size_t console_end = chunk.console_text.committed.load(std::memory_order_relaxed);
  if (out.fd.load(std::memory_order_relaxed) < 0) {  // a dry run of --check
    show_echo_lines(console_end);
    return true;
  }
  const char* const text = chunk.output_text.buffer.get();
  std::size_t from = 0;  // of the text not handed on yet
  std::size_t used = finished_size(out);
  for (std::size_t i = 0; i < chunk.reaches.size(); ++i) {
    const written_reach& reach = chunk.reaches[i];
    const std::size_t start = i == 0 ? 0 : chunk.reaches[i - 1].output_end;
    const std::size_t length = reach.output_end - start;
    if (used + length + largest_write_chars <= out.capacity) {
      used += length;
      continue;
    }
    std::string_view layout;
    const std::size_t split = write_point(run, reach.item, out.capacity - used, layout);
    if (split == std::string_view::npos) {
      used += length;
      continue;
    }
    hand_on_text(out, text + from, start + split - from, layout);
    show_echo_lines(reach.console_end);
    if (!write_waiting_text(run, out)) {
      handed = i + 1;
      return false;
    }
    from = start + split;
    used = length - split;
  }
  if (!chunk.reaches.empty()) {
    const std::size_t end = chunk.reaches.back().output_end;
    const std::string_view last_layout = chunk.reaches.back().last_layout;
    if (end - from >= kept_text_chars) {
      hand_on_text(out, text + from, end - from, last_layout);
      kept = true;
    } else {
      // Where the text stands in the one-thread loop's buffer: no other text is there.
      char* const place = out.buffer.get() + finished_size(out);
      std::memcpy(place, text + from, end - from);
      hand_on_text(out, place, end - from, last_layout);
    }
  }
  show_echo_lines(console_end);
  return true;
}

// The reaches of a chunk noted in input order (from reach first on), each
// marked where its text will end in the output, which holds the chunk from
// output_start on (-1: where the output ends as each is noted); text_ends[i]:
// the end of the lines after reach i.
void note_chunk(parallel_run& run, road_keeping& keeping, std::string_view file, reach_chunk& chunk,
                std::size_t first, std::size_t end, std::vector<std::size_t>& text_ends, output_stream& output,
                off_t output_start = -1) {
  text_ends.clear();
  const bool blocks = run.options->to == output_format::ftable;
  for (std::size_t i = first; i < end; ++i) {
    written_reach& reach = chunk.reaches[i];
    const std::size_t block_start = i == 0 ? 0 : chunk.reaches[i - 1].output_end;
    const std::size_t lines_start = i == 0 ? 0 : chunk.reaches[i - 1].findings_end;
    if (blocks)
      reach.taken.block =
          std::string_view(chunk.output_text.buffer.get() + block_start, reach.output_end - block_start);
    note_reach(*run.road, keeping, file, reach.item, reach.taken,
               std::string_view(chunk.finding_text).substr(lines_start, reach.findings_end - lines_start), output,
               output_start < 0 ? -1 : output_start + static_cast<off_t>(reach.output_end));
    text_ends.push_back(keeping.notes->text.size());
  }
}

// How the run ends after the chunk, if it does.
bool chunk_ends_run(const reach_chunk& chunk, run_files& files, row_problem& problem, reach_loop_end& end) {
  if (chunk.last_outcome == read_malformed) {
    // The malformed record's line, for its message; the chunk is not given
    // back, so its text stays until the run is finished.
    files.input.line_number = chunk.first_line_number + chunk.last_outcome_line;
    files.input.latest_line = chunk.lines[chunk.last_outcome_line];
    end = reach_loop_end::malformed;
  } else if (chunk.last_outcome == read_bad_csv_row || chunk.bad_csv_row) {
    problem = chunk.problem;
    end = reach_loop_end::bad_csv_row;
  } else if (chunk.last_outcome == read_end_of_input || (chunk.input_over && chunk.read_errno == 0)) {
    end = reach_loop_end::input_ended;
  } else if (chunk.input_over) {
    files.input.read_errno = chunk.read_errno;
    end = reach_loop_end::read_failed;
  } else {
    return false;
  }
  return true;
}

reach_loop_end write_reaches(parallel_run& run, run_files& files, progress_line& progress,
                             std::uint64_t& reaches_done, row_problem& problem, road_keeping& keeping) {
  row_reader reader;
  start_row_reader(run, reader);
  std::vector<std::size_t> text_ends;
  text_ends.reserve(chunk_lines);
  check_run* const check = keeping.check;
  while (true) {
    reach_chunk* chunk = take_next_chunk(run, files, reader);
    std::size_t handed = 0;
    bool kept = false;
    // With --check or --observed the reaches are noted, each reach's lines
    // marked where its text will end in the output, before the blocks are
    // written: a signal during the writing finds the lines of every reach the
    // output holds, and of no other.
    const bool noting = check != nullptr || keeping.observed != nullptr;
    const std::size_t text_start = keeping.notes->text.size();
    if (noting)
      note_chunk(run, keeping, files.input.name, *chunk, 0, chunk->reaches.size(), text_ends, files.output,
                 finished_end(files.output));
    const bool written = hand_on_chunk(run, files, *chunk, handed, kept);
    // A plain run's quiet chunk, written whole, leaves no more than its count of reaches of no use.
    const bool as_a_whole =
        !noting && chunk->quiet && handed == chunk->reaches.size() && !run.road->check && !run.road->observe &&
        !run.road->plot;
    if (as_a_whole)
      note_unusable_reaches(keeping.notes->unusable, chunk->unusable);
    else if (!noting)
      note_chunk(run, keeping, files.input.name, *chunk, 0, handed, text_ends, files.output);
    if (!chunk->end_notes.empty()) {
      const findings_unsettled unsettled;
      keeping.notes->text.append(chunk->end_notes);
    }
    if (!written) {
      // The lines of the reaches written, the failed one's included.
      if (noting) cut_findings(*keeping.notes, handed > 0 ? text_ends[handed - 1] : text_start);
      return reach_loop_end::write_failed;
    }
    if (noting) write_findings_if_many(*keeping.notes);
    reaches_done += chunk->reaches.size();
    update_progress(progress, reaches_done, chunk->input_offset);
    reach_loop_end end = reach_loop_end::input_ended;
    const bool over = chunk_ends_run(*chunk, files, problem, end);
    if (kept)
      run.kept.push_back(chunk);
    else if (!over)
      give_back_chunks(run, &chunk, 1);
    finish_chunk(run);
    if (!over) continue;
    // At the normal end the text still waiting is written now, while the
    // chunks that hold it are there; it is the one-thread loop's last write.
    if (end == reach_loop_end::input_ended && !write_waiting_text(run, files.output))
      return reach_loop_end::write_failed;
    return end;
  }
}

}  // namespace

int resolve_job_count(int jobs) {
  if (jobs > 0) return jobs;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int available = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
  // Every core: with the output's blocks reserved ahead the one writer
  // keeps up with the composing threads of blocks and of CSV rows alike
  // (on 15 cores, -j 15 writes blocks a fifth faster than -j 8).
  return std::max(available, 1);
}

void parallel_run_deleter::operator()(parallel_run* run) const { delete run; }

parallel_run_handle start_parallel_run(run_files& files, const run_options& options, const reach_road& road,
                                       table_input& table, int threads, bool track_input_offset) {
  parallel_run_handle run(new parallel_run);
  run->header = table.csv;
  run->table = std::move(table);
  run->input = std::move(files.input);
  run->input.flush_before_read = nullptr;  // the console is the main thread's
  files.input.fd = -1;
  files.input.name = run->input.name;
  run->options = &options;
  run->road = &road;
  struct stat info {};
  run->input_never_waits = ::fstat(run->input.fd, &info) == 0 && S_ISREG(info.st_mode);
  run->track_input_offset = track_input_offset;
  // One GeoPackage connection for each thread that may compose, the main one too.
  run->table_ranges = options.from == input_format::gpkg  ? start_gpkg_ranges(run->table.gpkg, threads)
                      : options.from == input_format::dbf ? start_dbf_ranges(run->table.dbf)
                                                          : false;
  run->window = 2 * static_cast<std::size_t>(threads);
  run->composed.assign(run->window, nullptr);
  run->chunks.reserve(run->window + output_file_buffer_size / kept_text_chars + 2);
  run->workers.reserve(static_cast<std::size_t>(threads));
  // The threads start with the run-ending signals blocked: the handler runs
  // on the main thread, the one writer. A thread that cannot be created is
  // one fewer; with none, the run goes on in the one-thread loop, which
  // writes the same bytes.
  {
    const run_ending_signals_blocked blocked;
    for (int i = 1; i < threads; ++i) {
      try {
        run->workers.emplace_back(work, std::ref(*run));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  if (run->workers.empty()) {
    table = std::move(run->table);
    files.input = std::move(run->input);
    files.input.flush_before_read = &files.console;
    return nullptr;
  }
  run->main_composes = run->input_never_waits && run->workers.size() + 1 <= 3;
  return run;
}

reach_loop_end write_parallel_reaches(parallel_run& run, run_files& files, progress_line& progress,
                                      std::uint64_t& reaches_done, row_problem& problem, road_keeping& keeping) {
  try {
    return write_reaches(run, files, progress, reaches_done, problem, keeping);
  } catch (const std::system_error&) {
    end_run_out_of_memory();
  }
}

bool input_never_waits(const parallel_run& run) { return run.input_never_waits; }

void finish_parallel_run(parallel_run& run) {
  {
    std::unique_lock lock(run.mutex);
    run.stopping = true;
    run.changed.notify_all();
    run.changed.wait(lock, [&] { return run.parked == run.workers.size(); });
  }
  // From the release to the last join, which take no time, a run-ending
  // signal waits: until then every thread is parked or composing.
  {
    const run_ending_signals_blocked blocked;
    {
      const std::lock_guard lock(run.mutex);
      run.released = true;
      run.changed.notify_all();
    }
    for (std::thread& worker : run.workers) worker.join();
  }
  if (run.input.fd >= 0) ::close(run.input.fd);
  run.input.fd = -1;
}

}  // namespace reachrate
