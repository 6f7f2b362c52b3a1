/*
 * Judges an SVG figure both as a picture and as text. render_figure has outside programs check and
 * draw the file, then loads the drawing into a rendered_figure. The pixel functions only read that
 * record, so they mean something only after a render that succeeded. The functions that take the
 * SVG's text use plain string search, not parsing, and tick_label_fault judges one label such as
 * tick_labels_of returns.
 */
#include "support/rendered_figure.h"

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

namespace reachrate::testing {
namespace {

// Runs a program with its output to the file quiet_output; returns its exit status.
int run_quietly(std::vector<std::string> arguments, const std::string& quiet_output) {
  // The pointers reach into the strings of arguments, taken by value so that they are writable and
  // live until execv. execv needs the null at the end.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int quiet = ::open(quiet_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Only standard output is redirected; standard error stays the caller's, so complaints remain
    // visible.
    if (quiet >= 0) ::dup2(quiet, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  const bool waited = ::waitpid(pid, &status, 0) == pid;
  ::unlink(quiet_output.c_str());
  if (!waited) return -1;
  // Callers need only compare with 0: a failed execv gives 127, and death by signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

rendered_figure render_figure(const std::string& svg_path) {
  rendered_figure figure;
  const std::string xmllint = XMLLINT_BINARY, rsvg_convert = RSVG_CONVERT_BINARY;
  if (xmllint.empty() || rsvg_convert.empty()) {
    figure.problem = "xmllint or rsvg-convert is missing: scripts/install-deps test";
    return figure;
  }
  const std::string quiet_output = svg_path + ".out";  // beside the figure, in the test's folder
  figure.well_formed = run_quietly({xmllint, "--noout", "--nonet", svg_path}, quiet_output) == 0;
  if (!figure.well_formed) figure.problem = "xmllint rejects " + svg_path;
  const std::string png_path = svg_path + ".png";
  // Drawing is tried even after xmllint's refusal, so problem may hold two messages; hence += and
  // the leading space.
  if (run_quietly({rsvg_convert, "--background-color=white", "-o", png_path, svg_path}, quiet_output) != 0) {
    figure.problem += " rsvg-convert cannot draw " + svg_path;
    return figure;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png_path.c_str()) == 0) {
    figure.problem += " cannot read " + png_path;
    return figure;
  }
  // The format must be set before PNG_IMAGE_SIZE, which depends on it: 10 by 4 pixels in RGB take
  // 120 bytes.
  image.format = PNG_FORMAT_RGB;
  figure.width = image.width;
  figure.height = image.height;
  figure.rgb.resize(PNG_IMAGE_SIZE(image));
  // RGB has no alpha channel, so libpng blends transparent pixels onto this colour.
  png_color white{255, 255, 255};
  if (png_image_finish_read(&image, &white, figure.rgb.data(), 0, nullptr) == 0) {
    figure.problem += " cannot read " + png_path + ": " + image.message;
    png_image_free(&image);
    return figure;
  }
  // Set last: after a failed read, width, height and rgb are already sized, and only this flag
  // tells.
  figure.rendered = true;
  return figure;
}

long count_non_white_pixels(const rendered_figure& figure, int tolerance) {
  long count = 0;
  // Written as i + 2 < size so that an empty rgb does not wrap below zero. With tolerance 24 a
  // channel of 231 still passes as white, 230 does not.
  for (std::size_t i = 0; i + 2 < figure.rgb.size(); i += 3)
    if (255 - figure.rgb[i] > tolerance || 255 - figure.rgb[i + 1] > tolerance || 255 - figure.rgb[i + 2] > tolerance)
      ++count;
  return count;
}

long count_pixels_of_colour(const rendered_figure& figure, std::uint32_t colour, int tolerance) {
  return count_pixels_of_colour_in(figure, colour, {0, 0, figure.width, figure.height}, tolerance);
}

long count_pixels_of_colour_in(const rendered_figure& figure, std::uint32_t colour, const pixel_box& box,
                               int tolerance) {
  // 0x1F77B4 splits into 31, 119 and 180. Red is not masked, so the top byte of colour must be
  // zero.
  const int want[3] = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xFF),
                       static_cast<int>(colour & 0xFF)};
  long count = 0;
  // The box is clipped to the figure, so one reaching past the edge never indexes outside rgb.
  for (unsigned y = box.top; y < std::min(box.bottom, figure.height); ++y) {
    for (unsigned x = box.left; x < std::min(box.right, figure.width); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * figure.width + x) * 3;
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(figure.rgb[i + c] - want[c]) <= tolerance;
      if (near) ++count;
    }
  }
  return count;
}

unsigned svg_height(const std::string& svg) {
  const std::size_t element = svg.find("<svg ");
  if (element == std::string::npos) return 0;
  const std::size_t height = svg.find(" height=\"", element);
  // A height found after the element's closing '>' belongs to a later element and is refused. The
  // 9 below is the length of the searched text, and stoul stops at the first non-digit, so "480.5"
  // gives 480.
  if (height == std::string::npos || height > svg.find('>', element)) return 0;
  return static_cast<unsigned>(std::stoul(svg.substr(height + 9)));
}

unsigned lowest_ink_row(const rendered_figure& figure, int tolerance) {
  // Testing before decrementing lets the unsigned row run from height - 1 down to 0. The result 0
  // means ink in the top row only, or none at all.
  for (unsigned y = figure.height; y-- > 0;) {
    for (unsigned x = 0; x < figure.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * figure.width + x) * 3;
      for (int c = 0; c < 3; ++c)
        if (255 - figure.rgb[i + c] > tolerance) return y;
    }
  }
  return 0;
}

std::vector<std::string> tick_labels_of(const std::string& svg) {
  std::vector<std::string> labels;
  const std::string group = "<g class=\"tick-labels\"";
  for (std::size_t at = svg.find(group); at != std::string::npos; at = svg.find(group, at)) {
    const std::size_t end = svg.find("</g>", at);
    // The first "</g>" ends the group, so groups nested inside it would cut it short. npos is
    // never below end, which also stops the loop.
    for (at = svg.find("<text", at); at < end; at = svg.find("<text", at)) {
      const std::size_t start = svg.find('>', at) + 1;
      at = svg.find("</text>", start);
      labels.push_back(svg.substr(start, at - start));
    }
    at = end;
  }
  return labels;
}

std::string tick_label_fault(const std::string& label) {
  // Superscripts to ASCII after a caret: 2.5×10⁻⁴ -> 2.5*10^-4.
  static const std::pair<std::string, char> superscripts[] = {
      {"\u2070", '0'}, {"\u00B9", '1'}, {"\u00B2", '2'}, {"\u00B3", '3'}, {"\u2074", '4'}, {"\u2075", '5'},
      {"\u2076", '6'}, {"\u2077", '7'}, {"\u2078", '8'}, {"\u2079", '9'}, {"\u207B", '-'}};
  std::string ascii;
  bool in_exponent = false;
  for (std::size_t i = 0; i < label.size();) {
    bool found = false;
    for (const auto& [text, c] : superscripts) {
      if (label.compare(i, text.size(), text) != 0) continue;
      // Only the first superscript of a run gets the caret, so 10⁻⁴ becomes 10^-4, not 10^-^4.
      if (!in_exponent) ascii += '^';
      ascii += c;
      i += text.size();
      found = in_exponent = true;
      break;
    }
    if (found) continue;
    in_exponent = false;
    if (label.compare(i, 2, "\u00D7") == 0) {
      ascii += '*';
      i += 2;
    } else {
      ascii += label[i++];
    }
  }
  // Read from the front: digits, then what may follow them.
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < ascii.size() && ascii[at] >= '0' && ascii[at] <= '9') ++at;
    return at - start;
  };
  // Moves past c only when it is there; the comma expression makes the step and yields true.
  const auto take = [&](char c) { return at < ascii.size() && ascii[at] == c && (++at, true); };
  take('-');
  const std::size_t lead = at;
  const std::size_t whole = digits();
  const bool zero = whole == 1 && ascii[lead] == '0';
  // One to three leading digits, no leading zero except a lone 0, then groups of exactly three:
  // 12,500 passes, 1234 and 0,500 do not.
  bool plain = whole >= 1 && whole <= 3 && (zero || ascii[lead] != '0');
  while (plain && !zero && take(',')) plain = digits() == 3;
  if (plain && take('.')) plain = digits() >= 1;
  // Text left over, as the "^7" of "10^7", is no fault yet; the label is read again from the start
  // as a power of ten.
  if (plain && at == ascii.size()) {
    std::string number;
    for (const char c : ascii)
      if (c != ',') number += c;
    const double size = std::fabs(std::stod(number));
    if (size != 0 && (size < 0.001 || size > 1e6)) return "'" + label + "' should be a power of ten";
    return "";
  }
  // A power of ten: [-][m[.ddd]*]10^[-]k, the mantissa 2 to 9.99..., no trailing 0.
  at = 0;
  take('-');
  double mantissa = 1;
  if (ascii.find('*') != std::string::npos) {
    const std::size_t start = at;
    bool good = digits() == 1 && ascii[start] != '0';
    if (good && take('.')) good = digits() >= 1 && ascii[at - 1] != '0';
    if (!good || !take('*')) return "'" + label + "' has a bad mantissa";
    // take has already passed the '*', so at - 1 leaves it out of the mantissa.
    mantissa = std::stod(ascii.substr(start, at - 1 - start));
    if (mantissa == 1) return "'" + label + "' should be a bare power of ten";
  }
  if (ascii.compare(at, 3, "10^") != 0) return "'" + label + "' is neither a plain number nor a power of ten";
  at += 3;
  const bool negative = take('-');
  const std::size_t first_digit = at;
  // Refusing a leading zero also refuses 10^0.
  if (digits() == 0 || at != ascii.size() || ascii[first_digit] == '0') return "'" + label + "' has a bad exponent";
  const int exponent = std::stoi(ascii.substr(first_digit));
  // 2.5*10^-4 is 0.00025, below 0.001, and passes; 10^3 is 1000 and should have been plain.
  const double size = mantissa * std::pow(10.0, negative ? -exponent : exponent);
  if (size >= 0.001 && size <= 1e6) return "'" + label + "' should be a plain number";
  return "";
}

}  // namespace reachrate::testing
