/*
 * Turns the command line into a CommandLine for main, or into an exit status when there is nothing
 * to run. ParseCommandLine() binds the options to cl and to locals, lets CLI11 parse and validate
 * them, then carries the locals over into cl. ParseInjection() and ParseTyped() run twice on each
 * text, first inside a validator for the message and then for the value, so the second pass counts
 * on the first. After that main calls OverwritesInput() before it opens an output, and NotCode()
 * once the image's symbols are loaded.
 */
#include "sim/cli/options.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>

#include "sim/cli/exit_codes.h"
#include "sim/cli/typed_input.h"
#include "sim/hex.h"
#include "sim/memory_map.h"
#include "tools/command_line.h"

namespace sim {

// Lays out one row per entry of kExitStatuses, the code left-aligned in three columns. The buffer
// takes two blanks, the code, a blank and the terminating zero, so a code of up to four digits
// fits its eight bytes; a longer one would be cut.
std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatus& s : kExitStatuses) {
    char code[8];
    if (s.code == kExitImageStatus) std::snprintf(code, sizeof code, "  %-3s ", "N");
    else std::snprintf(code, sizeof code, "  %-3d ", s.code);
    text += code + std::string(s.meaning) + "\n";
  }
  return text;
}

// Returns an empty string on success, else the message for the user. The text is split at its
// first '@' and the part after it is read first. out is written only at the end, so a refused text
// leaves it untouched. For example, irq5@2000 gives kind Irq, irq 5 and at 2000.
std::string ParseInjection(const std::string& text, Injection& out) {
  const auto at = text.find('@');
  if (at == std::string::npos) return "expected KIND@N: nmi@N, systick@N, busfault@N or irqK@N";
  const std::string kind = text.substr(0, at);
  Injection inj{Injection::Kind::Nmi};
  const std::string when = text.substr(at + 1);
  // A letter from a time unit marks a simulated time, so 2.5ms goes to ParseTime() while 2000 is
  // read as an instruction count. A text with an x in it is left to ParseNumber().
  if (when.find_first_of("munps") != std::string::npos && when.find('x') == std::string::npos) {
    const auto t = ParseTime(when);  // a time with its unit: 2.5ms, 1200us
    if (!t) return "time '" + when + "' is not a number with a unit such as 2.5ms or 1200us";
    inj.at = *t;
    // at now holds a simulated time instead of an instruction count; this flag tells the two
    // apart.
    inj.at_time = true;
  } else if (std::string why = cmdline::ParseNumber<std::uint64_t>(when, 0, UINT64_MAX, inj.at); !why.empty()) {
    return "instruction count " + why;
  }
  if (kind == "nmi") {
    inj.kind = Injection::Kind::Nmi;
  } else if (kind == "systick") {
    inj.kind = Injection::Kind::SysTick;
  } else if (kind == "busfault") {
    inj.kind = Injection::Kind::BusFault;
  } else if (kind.rfind("irq", 0) == 0) {
    inj.kind = Injection::Kind::Irq;
    if (std::string why = cmdline::ParseNumber<unsigned>(kind.substr(3), 0, exc::kIrqCount - 1, inj.irq); !why.empty())
      return "device interrupt " + why;
  } else {
    return "unknown kind '" + kind + "': expected nmi, systick, busfault or irqK";
  }
  out = inj;
  return {};
}

// The whole file; false with errno set when it cannot be read.
static bool ReadFile(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  // fread gives 0 both at the end of the file and on an error, so ferror has to tell the two apart
  // after the loop.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  // fclose may change errno, and the caller prints strerror(errno), so the value is kept across
  // it.
  const int error = errno;
  std::fclose(f);
  errno = error;
  return ok;
}

std::optional<ReceiverSettings> ParseLineSettings(const std::string& text) {
  const auto comma = text.find(',');
  // Exactly three characters must follow the comma and at least one must precede it. For
  // 115200,8N1 the comma is at 6 and the size is 10, so the difference is 4. This also keeps the
  // three reads below inside the text.
  if (comma == std::string::npos || comma == 0 || text.size() - comma != 4) return std::nullopt;
  ReceiverSettings s;
  std::uint32_t baud = 0;
  if (!cmdline::ParseNumber<std::uint32_t>(text.substr(0, comma), 1, kMaxBaud, baud).empty()) return std::nullopt;
  const char data = text[comma + 1], parity = text[comma + 2], stop = text[comma + 3];
  if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') || (stop != '1' && stop != '2'))
    return std::nullopt;
  s.baud = baud;
  s.format = {static_cast<unsigned>(data - '0'), parity, static_cast<unsigned>(stop - '0')};
  return s;
}

// Returns the filled CommandLine, or an int that main returns as its exit status. What no
// validator sees (the words of --check, --uart0, --line, whether the input file can be read) is
// checked after the parse, each with its own line on standard error and kExitBadImageOrUsage.
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv) {
  CLI::App app{"Runs a firmware image on the simulated board; UART0's wire bytes go to standard output."};
  app.footer(ExitStatusHelp());
  CommandLine cl;
  bool start_at_entry = false;
  std::string until;
  // The defaults come from a fresh Options, so a run without these options gets the same numbers
  // as the structure itself holds.
  std::uint64_t reset_after = 0, max_instructions = Options{}.max_instructions;
  std::uint32_t seed = Options{}.sram_seed;
  std::vector<std::string> injections;
  std::string uart0 = "stdout", line = "115200,8N1";
  std::string vcd;
  std::string check;
  app.add_option("image", cl.image_path, "the ELF image")->required();
  app.add_flag("--report", cl.report, "after the run, report on standard error where it parked, instructions and "
                                      "cycles, simulated time, stack high-water, system clock and PLL, UART line "
                                      "settings, the wire's frames and busy share, and what the terminal received; "
                                      "for a run that ends in a fault handler or locked up, the fault decoded "
                                      "(CFSR, HFSR, MMFAR, BFAR), the instruction, the stacked frame and the chain");
  std::string report_json, itm;
  auto* json_opt = app.add_option("--report-json", report_json, "after the run, write the facts of --report as one "
                                                                "JSON object to FILE ('-': standard output); its keys "
                                                                "are in the README")
                       ->option_text("FILE");
  app.add_flag("--semihosting", cl.options.semihosting,
               "serve semihosting calls (bkpt 0xAB) as QEMU's -semihosting does: the console \":tt\" on standard "
               "input and output, the clocks from simulated time, SYS_EXIT ending the run with the image's exit "
               "status; host files are not opened. Without it a bkpt is a HardFault, as with no debugger");
  auto* itm_opt = app.add_option("--itm", itm, "write the ITM's stimulus port writes to FILE ('-': standard "
                                               "output): port 0 as text, the others a line each, "
                                               "\"ITM port N: 0xVALUE\"")
                      ->option_text("FILE");
  app.add_flag("--trace", cl.trace, "platform calls and peripheral register writes on standard error, in order");
  auto* until_opt = app.add_option("--until", until, "stop at the symbol's first instruction and print the core "
                                                     "registers, CPACR and the image's static data "
                                                     "(__data_start to __data_end)");
  auto* reset_opt = app.add_option("--reset-after", reset_after, "reset core and peripherals after N instructions "
                                                                 "(SRAM keeps its contents)")
                        ->check(cmdline::Number<std::uint64_t>());
  app.add_flag("--start-at-entry", start_at_entry, "start at the ELF entry point with the stack pointer at the end "
                                                   "of SRAM, as a debugger does");
  app.add_option("--inject", injections, "KIND@N: make an exception pending after N instructions, or KIND@T at "
                                         "simulated time T (2.5ms, 1200us, 800ns); KIND is nmi, "
                                         "systick, busfault (an imprecise bus error) or irqK (device interrupt K). "
                                         "Injected interrupts become pending as on the device: the core takes them "
                                         "only when enabled (NVIC ISER for irqK), unmasked (PRIMASK, BASEPRI, "
                                         "FAULTMASK) and of a priority that preempts what runs")
      ->check(CLI::Validator(
          [](std::string& text) {
            // Runs the real parser for its message alone. The injection goes to a throwaway, since
            // a validator hands back only a message; the loop near the end of this function parses
            // the same text again for its value.
            Injection ignored{};
            const std::string why = ParseInjection(text, ignored);
            return why.empty() ? why : text + ": " + why;
          },
          "KIND@W"));
  auto* vcd_opt = app.add_option("--vcd", vcd, "write a waveform (Value Change Dump, 1 ns steps) of the wires PA1 "
                                               "(U0TX) and PA0 (U0RX, what the terminal types)");
  // needs() makes CLI11 refuse --vcd-limit when --vcd is absent, so a limit without a waveform is
  // an error and not silently ignored.
  app.add_option("--vcd-limit", cl.vcd_limit, "the waveform's size in bytes at which the run stops, the file "
                                             "ending at a whole time stamp, with exit 74 and a line (0: no limit)")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint64_t>())
      ->needs(vcd_opt);
  app.add_flag("--vcd-values", cl.vcd_values, "the waveform also has the system clock in Hz and UART0's transmit "
                                              "and receive FIFO fills, as 32-bit values (GTKWave shows them; "
                                              "sigrok-cli 0.5.2 stops reading at the first)");
  std::vector<std::string> typed;
  std::string input_file;
  app.add_option("--type", typed, "TEXT@TIME: the terminal types TEXT on PA0 from simulated time TIME (2.5ms, "
                                  "1200us), framed at --line; without @TIME from when UART0 first receives with PA0 "
                                  "routed to it. Escapes \\r \\n \\t \\\\ \\xHH")
      ->check(CLI::Validator(
          [](std::string& text) { return ParseTyped(text) ? std::string() : text + ": bad escape or empty text"; },
          ""))
      ->type_name("TEXT@TIME");
  auto* input_opt = app.add_option("--uart0-input", input_file, "FILE@TIME: the terminal types FILE's bytes, as "
                                                                "--type does; '-' types standard input as it comes")
                        ->type_name("FILE@TIME");
  app.add_option("--uart0", uart0, "UART0's terminal: stdout, pty (a pseudo-terminal, its path on standard error, "
                                   "waited for until a terminal opens it) or tcp:PORT (one client on 127.0.0.1, "
                                   "waited for before the run; port 0 picks one); the pty's terminal and the tcp "
                                   "client type on PA0")
      ->capture_default_str();
  app.add_option("--line", line, "the terminal's line settings, BAUD,DPS: it samples UART0's line at these and "
                                 "shows what it receives, garbage included")
      ->capture_default_str();
  app.add_flag("--realtime", cl.realtime, "pace simulated time to the wall clock, so the terminal sees the "
                                          "characters at the line's rate and its keys come at their own pace");
  auto* max_opt = app.add_option("--max-instructions", max_instructions,
                                 "stop after N instructions (under --gdb no limit unless given)")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint64_t>());
  app.add_flag("--profile", cl.profile, "after the run, instructions per function on standard error: self, "
                                        "inclusive (callees counted apart) and calls, most inclusive first");
  std::string profile_out, timeline, min_span;
  auto* profile_out_opt = app.add_option("--profile-out", profile_out,
                                         "write the run's profile for speedscope (its JSON file format): the call "
                                         "stacks weighted by cycles and by instructions, in time order");
  app.add_option("--profile-out-limit", cl.profile_samples,
                 "at most N samples in time order in --profile-out; the rest of the run is summed per call stack")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint64_t>(1));
  auto* timeline_opt = app.add_option("--timeline", timeline,
                                      "write the run as a timeline in the Trace Event format (Perfetto, "
                                      "chrome://tracing), in simulated microseconds: function spans, exceptions, "
                                      "the system clock and PLL lock, UART0's frames, sleep, resets and injections");
  auto* min_span_opt = app.add_option("--timeline-min-span", min_span,
                                      "leave function spans shorter than T (2us, 500ns) out of --timeline")
                           ->check(CLI::Validator(
                               [](std::string& text) {
                                 // min_span stays text here; this check is what allows the later
                                 // *ParseTime(min_span) to go without a test.
                                 return ParseTime(text) ? std::string() : text + ": expected a time such as 2us";
                               },
                               "T"));
  app.add_option("--timeline-limit", cl.timeline_events,
                 "at most N events in --timeline; the rest of the run is left out")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint64_t>(1));
  app.add_option("--seed", seed, "seed of SRAM's power-on contents")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint32_t>());
  // A flag bound to a string: a bare --check stores the text true, and --check=all,error stores
  // all,error. The words are taken apart only after the parse.
  auto* check_opt = app.add_flag("--check", check,
                                 "name each device rule the image breaks, the first time: one line on standard "
                                 "error with the rule, the pc as function+offset, the simulated time and the "
                                 "values (uninitialised SRAM read, stack beyond its section, character lost, line "
                                 "out of tolerance, peripheral clock gated, UART reconfigured while enabled, PLL "
                                 "before lock, reserved bits written, flash or ROM written); --check=all adds "
                                 "unaligned accesses as hints, --check=error (or all,error) exits 9 when a rule "
                                 "was broken")
                        ->option_text("[=all|error|all,error]");
  std::uint16_t gdb_port = 0;
  auto* gdb_opt = app.add_option("--gdb", gdb_port, "serve the GDB remote protocol on 127.0.0.1:PORT, the loopback "
                                                  "interface only (0: a free port); the core is held at reset until "
                                                  "a client attaches and continues")
                      ->option_text("PORT")
                      ->check(cmdline::Number<std::uint16_t>());

  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;

  Options& options = cl.options;
  // Under a debugger the session lasts as long as the client wants it.
  options.max_instructions = *gdb_opt && !*max_opt ? std::numeric_limits<std::uint64_t>::max() : max_instructions;
  options.sram_seed = seed;
  options.start_at_entry = start_at_entry;
  // A dereferenced option pointer is true when the user gave the option, so these optionals stay
  // empty otherwise. That keeps --gdb 0, which asks for a free port, apart from no --gdb at all.
  if (*until_opt) options.until = until;
  if (*reset_opt) options.reset_after = reset_after;
  if (*gdb_opt) cl.gdb_port = gdb_port;
  if (*vcd_opt) cl.vcd_path = vcd;
  if (*profile_out_opt) cl.profile_path = profile_out;
  if (*timeline_opt) cl.timeline_path = timeline;
  if (*min_span_opt) cl.timeline_min_span = *ParseTime(min_span);
  if (*json_opt) cl.report_json = report_json;
  if (*itm_opt) cl.itm_path = itm;
  if (*check_opt) {
    options.check.enabled = true;
    std::size_t from = 0;
    // The text true is the bare flag and adds nothing. For all,error the first word ends at the
    // comma at 3, the next runs from 4 to the size, 9, and from becomes 10, which ends the loop.
    // The test is <= and not <, so that a trailing comma yields an empty word, which is refused.
    while (check != "true" && from <= check.size()) {
      const std::size_t comma = std::min(check.find(',', from), check.size());
      const std::string word = check.substr(from, comma - from);
      if (word == "all") {
        options.check.hints = true;
      } else if (word == "error") {
        options.check.error = true;
      } else {
        std::cerr << "fwsim: --check=" << check << ": expected all, error or all,error\n";
        return kExitBadImageOrUsage;
      }
      from = comma + 1;
    }
  }
  if (const auto choice = ParseTerminal(uart0)) {
    cl.uart0 = *choice;
  } else {
    std::cerr << "fwsim: --uart0 " << uart0 << ": expected stdout, pty or tcp:PORT, PORT in [0, 65535] in decimal\n";
    return kExitBadImageOrUsage;
  }
  if (const auto settings = ParseLineSettings(line)) {
    options.terminal0 = *settings;
  } else {
    std::cerr << "fwsim: --line " << line << ": expected BAUD,DPS such as 115200,8N1, BAUD in [1, " << kMaxBaud
              << "] in decimal, D 5 to 8, P N, E or O, S 1 or 2\n";
    return kExitBadImageOrUsage;
  }
  // The validator of --type has accepted each text, so ParseTyped() gives a value here; without
  // that check the dereference would be undefined.
  for (const std::string& text : typed) options.typed0.push_back(*ParseTyped(text));
  if (*input_opt) {
    const InputFile f = ParseInputFile(input_file);
    // Standard input is not read here: the flag makes main poll it during the run. A named file is
    // read whole now, so one that cannot be read is refused before the run starts.
    if (f.path == "-") {
      cl.stdin_input = true;
    } else {
      std::string bytes;
      if (!ReadFile(f.path, bytes)) {
        std::cerr << "fwsim: --uart0-input " << f.path << ": " << std::strerror(errno) << '\n';
        return kExitBadImageOrUsage;
      }
      // Comes after the --type entries in typed0, whatever the order on the command line.
      options.typed0.push_back({f.at, std::move(bytes)});
    }
  }
  for (const std::string& text : injections) {
    Injection inj{};
    ParseInjection(text, inj);  // checked while parsing
    options.inject.push_back(inj);
  }
  return cl;
}

}  // namespace sim

namespace sim {

// Gives the reason to refuse, or an empty string. main calls it before any output is opened,
// because opening a file for writing empties it and the user's image would be lost.
std::string OverwritesInput(const CommandLine& cl) {
  struct stat image {};
  if (stat(cl.image_path.c_str(), &image) != 0) return {};  // the loader says why it cannot read it
  const auto same = [&](const struct stat& out) {
    // Device and inode together identify a file, so a hard link, a symbolic link or another
    // spelling of the path is caught where comparing names would miss it. Terminals, pipes and
    // devices do not match, as only regular files pass the first test.
    return S_ISREG(out.st_mode) && out.st_dev == image.st_dev && out.st_ino == image.st_ino;
  };
  struct stat out {};
  // An output option that takes a path needs a row here, or its file escapes the test. The rows
  // point at the optionals in cl; an empty one, a path of "-" and a file that does not exist yet
  // are passed over.
  const std::pair<const char*, const std::optional<std::string>*> files[] = {
      {"--vcd", &cl.vcd_path}, {"--profile-out", &cl.profile_path}, {"--timeline", &cl.timeline_path},
      {"--itm", &cl.itm_path}, {"--report-json", &cl.report_json}};
  for (const auto& [option, path] : files)
    if (*path && **path != "-" && stat((*path)->c_str(), &out) == 0 && same(out))
      return std::string(option) + " " + **path + " is the image " + cl.image_path +
             " itself: an output never overwrites an input";
  // A path of "-" was skipped above and the terminal may write here as well, so standard output is
  // tested by its descriptor, whichever options were given.
  if (fstat(STDOUT_FILENO, &out) == 0 && same(out))
    return "standard output is the image " + cl.image_path + " itself: an output never overwrites an input";
  return {};
}

// Gives the reason why the core cannot stop at this symbol, or an empty string. main throws
// BadImage for a reason, so the user hears of it before the run instead of after one that never
// gets there.
std::string NotCode(const Symbol& s) {
  const std::string what = "--until " + s.readable + ": " + Hex(s.address);
  if (s.object) return what + " is a data object, not code: the core never runs it";
  // Only symbols not marked as functions are tested: in Arm ELF files a Thumb function's symbol
  // has bit 0 set, so an odd value is normal there. A plain label at 0x101 is refused, while one
  // at 0x100 goes on to the region test.
  if (!s.function && (s.address & 1u) != 0) return what + " is an odd address: no instruction starts there";
  if (!kFlash.Contains(s.address) && !kSram.Contains(s.address) && !kRom.Contains(s.address))
    return what + " lies outside flash, SRAM and ROM: no code runs there";
  return {};
}

}  // namespace sim
