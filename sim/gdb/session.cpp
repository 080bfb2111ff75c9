/*
 * Serves one GDB client: received bytes become events, each packet is dispatched to a handler that
 * calls the target, and the handler's text goes back as a framed reply. Resume packets run the
 * core inside the handler and answer only when it stops, while a monitor reset can leave the core
 * running between packets. Both paths record the latest stop, which later status queries and the
 * session's end rely on. Flash is staged in memory by erase and write packets and reaches the
 * target only at the final done packet.
 */
#include "sim/hex.h"
#include "sim/gdb/session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/gdb/target_description.h"

namespace sim::gdb {
namespace {

constexpr std::string_view kThread = "1";  // the one thread: the core
// vContSupported: GDB then steps with vCont;s, as on a probe, instead of
// planting breakpoints where it computes the next instruction to be (which
// would take comparators, and goes astray when its registers are stale).
constexpr std::string_view kSupported =
    "qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+";
constexpr std::string_view kVContActions = "vCont;c;C;s;S";
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;  // GDB's signal numbers
// Hex doubles data: a reply of this many bytes fills a packet.
constexpr std::uint32_t kMaxReadBytes = kPacketSize / 2;
// Each byte becomes two digits and the 'O' takes one more: 8191 bytes give 16383 characters, which
// still fits a packet of 16384.
constexpr std::size_t kOutputChunk = kPacketSize / 2 - 1;
// A client sends nothing but 0x03 while the core runs; packets that come
// then are kept up to this many, so a flood cannot grow the queue.
constexpr std::size_t kMaxEventsWhileRunning = 64;

constexpr std::string_view kMonitorHelp =
    "monitor reset halt   reset core and peripherals, SRAM kept, halted at the reset vector\n"
    "                     (\"reset init\" does the same: there is no init script)\n"
    "monitor reset        the same reset, then the core runs (\"reset run\" too) until\n"
    "                     \"monitor halt\" or GDB's next continue or step\n"
    "monitor halt         halt the core where it is\n"
    "monitor report       the report of the run so far, as fwsim --report prints it\n"
    "monitor help         this list\n";
// GDB 13 keeps the registers it read before a monitor command, and the
// protocol gives the server no way to make it read them again in all-stop
// mode (a stop notification outside a resume trips an assertion in GDB).
constexpr std::string_view kStaleRegisters =
    "GDB shows the registers it read before until \"maint flush register-cache\" or the next stop\n";

std::string InsertReply(DebugPoints::Insert result) {
  switch (result) {
    case DebugPoints::Insert::Done: return "OK";
    case DebugPoints::Insert::Invalid: return std::string(kErrMalformed);
    case DebugPoints::Insert::NoComparator: return std::string(kErrNoComparator);
  }
  return std::string(kErrMalformed);
}

// A string shorter than the prefix simply compares unequal, as substr clamps to what is there.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "a,b" with two hex numbers, rest after `end` (or the whole string) in *rest.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParsePair(std::string_view s, char sep,
                                                                  std::string_view* rest = nullptr,
                                                                  char end = '\0') {
  std::string_view body = s;
  if (rest != nullptr) {
    // The split is at the first `end`, so binary data after it may hold the same character again.
    // For "100,4:ab:c" with ':' the pair is 0x100 and 4, and *rest is "ab:c". An empty number on
    // either side fails in ParseHex32.
    const auto at = s.find(end);
    if (at == std::string_view::npos) return std::nullopt;
    body = s.substr(0, at);
    *rest = s.substr(at + 1);
  }
  const auto comma = body.find(sep);
  if (comma == std::string_view::npos) return std::nullopt;
  const auto a = ParseHex32(body.substr(0, comma)), b = ParseHex32(body.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

std::string Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// The map is asked for once, so the XML sent to GDB, the erase checks and the choice of comparator
// breakpoints all work from the same regions.
Session::Session(Target& target, Transport& transport)
    : target_(target), transport_(transport), map_(target.MemoryMap()) {}

// ---- The byte stream --------------------------------------------------------------

void Session::Feed(std::string_view bytes) {
  // A chunk may hold several packets or only part of one; the reader keeps an unfinished packet
  // until the next call completes it.
  for (const char c : bytes)
    if (auto event = reader_.Feed(c)) events_.push_back(std::move(*event));
}

void Session::Reply(std::string_view payload) {
  // The framed text is kept so that a NAK can be answered with the same bytes. Serve clears it on
  // an ack, after which a NAK finds nothing to repeat.
  last_sent_ = Frame(payload);
  transport_.Send(last_sent_);
}

void Session::Output(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += kOutputChunk) {
    transport_.Send(Frame("O" + ToHex(text.substr(at, kOutputChunk))));
  }
}

SessionEnd Session::Serve() {
  using K = PacketReader::Event::Kind;
  for (;;) {
    // Queued events go first: a free-running core continues only once the queue is empty, so each
    // request is served while the core is paused. RunFree comes back either with events queued or
    // with free running over, and the loop then decides afresh.
    if (events_.empty() && free_running_) {
      if (auto end = RunFree()) return *end;
      continue;
    }
    if (events_.empty()) {
      const auto bytes = transport_.Receive(true);
      // With the client gone the program still runs to its exit, so the session ends with an exit
      // code.
      if (!bytes) return RunToEnd(SessionEnd::How::Disconnected);
      Feed(*bytes);
      continue;
    }
    PacketReader::Event event = std::move(events_.front());
    events_.pop_front();
    switch (event.kind) {
      case K::Ack: last_sent_.clear(); break;
      case K::Nak:
        if (!last_sent_.empty()) transport_.Send(last_sent_);
        break;
      case K::BadChecksum: transport_.Send("-"); break;
      case K::Interrupt: break;  // the core is halted already
      case K::Oversized:
        transport_.Send("+");
        Reply(kErrMalformed);
        break;
      case K::Packet:
        // The ack goes out before Handle, because a resume packet may not be answered until the
        // core stops much later.
        transport_.Send("+");
        if (auto end = Handle(event.payload)) return *end;
        break;
    }
  }
}

// ---- Packets ------------------------------------------------------------------------

std::optional<SessionEnd> Session::Handle(std::string_view p) {
  // This must precede the substr below, which throws on an empty view. An empty payload gets the
  // empty reply that means "not supported".
  if (p.empty()) {
    Reply("");
    return std::nullopt;
  }
  const std::string_view args = p.substr(1);
  switch (p[0]) {
    case '?': Reply(StopReply()); return std::nullopt;
    case 'g': Reply(ReadRegisters()); return std::nullopt;
    case 'G': Reply(WriteRegisters(args)); return std::nullopt;
    case 'p': Reply(ReadRegister(args)); return std::nullopt;
    case 'P': Reply(WriteRegister(args)); return std::nullopt;
    case 'm': Reply(ReadMemory(args)); return std::nullopt;
    case 'M': Reply(WriteMemory(args, false)); return std::nullopt;
    case 'X': Reply(WriteMemory(args, true)); return std::nullopt;
    case 'c': return Continue(args, ResumeMode::Continue);
    case 's': return Continue(args, ResumeMode::Step);
    // In "C05;8000100" the 05 is the signal and 8000100 the address to resume at; without a ';'
    // the core resumes where it is.
    case 'C':
    case 'S': {
      // A signal means nothing to a bare core: only the address counts.
      const auto semi = args.find(';');
      return Continue(semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1),
                      p[0] == 'C' ? ResumeMode::Continue : ResumeMode::Step);
    }
    case 'H': Reply("OK"); return std::nullopt;
    case 'T': Reply(args == kThread ? "OK" : kErrMalformed); return std::nullopt;
    // A kill ends the session at once, with no reply and no exit code, whereas a detach is
    // answered first and then lets the program run to its end.
    case 'k': return SessionEnd{SessionEnd::How::Killed, std::nullopt};
    case 'D':
      Reply("OK");
      return RunToEnd(SessionEnd::How::Detached);
    case 'Z': Reply(DebugPoint(args, true)); return std::nullopt;
    case 'z': Reply(DebugPoint(args, false)); return std::nullopt;
    default: break;
  }
  // Packets that begin with a letter handled in the switch never get here, so these tests see only
  // the longer names, such as those starting with q and v. The substr offsets equal the prefix
  // lengths and must change with them: "vFlashErase:" has 12 characters.
  if (StartsWith(p, "qSupported")) {
    Reply("PacketSize=" + Hex(static_cast<std::uint32_t>(kPacketSize), 0, false) + ";" + std::string(kSupported));
  } else if (StartsWith(p, "qXfer:")) {
    Reply(Transfer(p.substr(6)));
  } else if (p == "qAttached" || StartsWith(p, "qAttached:")) {
    Reply("1");  // the core was there before us: quitting detaches, as from a board
  } else if (p == "qC") {
    Reply("QC" + std::string(kThread));
  } else if (p == "qfThreadInfo") {
    Reply("m" + std::string(kThread));
  } else if (p == "qsThreadInfo") {
    Reply("l");
  } else if (StartsWith(p, "qRcmd,")) {
    Reply(Monitor(p.substr(6)));
  } else if (p == "vCont?") {
    Reply(kVContActions);
  } else if (StartsWith(p, "vCont;")) {
    return VCont(p.substr(6));
  } else if (StartsWith(p, "vFlashErase:")) {
    Reply(FlashErase(p.substr(12)));
  } else if (StartsWith(p, "vFlashWrite:")) {
    Reply(FlashWrite(p.substr(12)));
  } else if (p == "vFlashDone") {
    Reply(FlashDone());
  } else if (StartsWith(p, "vKill")) {
    Reply("OK");
    return SessionEnd{SessionEnd::How::Killed, std::nullopt};
  } else {
    Reply("");  // not supported
  }
  return std::nullopt;
}

// Builds the answer to both '?' and a finished resume from last_stop_, so asking again gives the
// same text. A hardware breakpoint yields "T05hwbreak:;thread:1;". Kinds that break out of the
// switch share the plain trap reply at the end, which names no cause.
std::string Session::StopReply() const {
  const std::string thread = "thread:" + std::string(kThread) + ";";
  char sig[8];
  using K = StopReason::Kind;
  switch (last_stop_.kind) {
    case K::Halted: break;
    case K::Breakpoint:
      std::snprintf(sig, sizeof sig, "T%02x", kSigTrap);
      return sig + std::string(last_stop_.breakpoint == BreakKind::Software ? "swbreak:;" : "hwbreak:;") + thread;
    case K::Watchpoint: {
      std::snprintf(sig, sizeof sig, "T%02x", kSigTrap);
      const char* kind = last_stop_.watch.kind == WatchKind::Write  ? "watch"
                         : last_stop_.watch.kind == WatchKind::Read ? "rwatch"
                                                                    : "awatch";
      return sig + std::string(kind) + ":" + Hex(last_stop_.watch.address, 0, false) + ";" + thread;
    }
    case K::Interrupted:
      std::snprintf(sig, sizeof sig, "T%02x", kSigInt);
      return sig + thread;
    case K::Parked: break;  // a halt at the loop, as a probe's server shows a halted core
    case K::LockedUp:
      std::snprintf(sig, sizeof sig, "T%02x", kSigSegv);
      return sig + thread;
    case K::Exited:
      // Two digits hold only the low byte of the exit code: 3 gives "W03" and 256 gives "W00".
      std::snprintf(sig, sizeof sig, "W%02x", static_cast<unsigned>(last_stop_.exit_code) & 0xFFu);
      return sig;
  }
  std::snprintf(sig, sizeof sig, "T%02x", kSigTrap);
  return sig + thread;
}

// ---- Running ------------------------------------------------------------------------

std::optional<SessionEnd> Session::Continue(std::string_view args, ResumeMode mode) {
  if (!args.empty()) {
    const auto address = ParseHex32(args);
    if (!address) {
      Reply(kErrMalformed);
      return std::nullopt;
    }
    const std::uint32_t a = *address;
    // Register values travel low byte first, as in ReadRegister: 0x08000100 is passed as 00 01 00
    // 08.
    target_.WriteRegister(reg::kPc, {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
                                     static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 24)});
  }
  return Run(mode);
}

std::optional<SessionEnd> Session::VCont(std::string_view actions) {
  // The leftmost action that applies to our thread (or to all) wins.
  while (!actions.empty()) {
    const auto semi = actions.find(';');
    const std::string_view action = actions.substr(0, semi);
    actions = semi == std::string_view::npos ? std::string_view() : actions.substr(semi + 1);
    const auto colon = action.find(':');
    const std::string_view what = action.substr(0, colon);
    if (colon != std::string_view::npos) {
      const std::string_view thread = action.substr(colon + 1);
      // An action for another thread is skipped and the next one tried: "s:2;c" passes over the
      // step and continues the core, while "s:1;c" steps it. An action without a thread applies to
      // the core as well.
      if (thread != kThread && thread != "-1" && thread != "0") continue;
    }
    // The first applicable action settles the matter, so an unknown one is answered with an error
    // even if a usable action follows it.
    if (what.empty()) break;
    if (what[0] == 'c' || what[0] == 'C') return Run(ResumeMode::Continue);
    if (what[0] == 's' || what[0] == 'S') return Run(ResumeMode::Step);
    break;
  }
  Reply(kErrMalformed);
  return std::nullopt;
}

// A core reset to run goes on while the client is quiet; whatever the client
// sends pauses it to be served (memory and registers read as it runs, as a
// probe reads them), and it goes on after. It stops for good at a halt, a
// resume (which runs it as asked), or a stop of its own.
std::optional<SessionEnd> Session::RunFree() {
  const auto arrived = [this] {
    const auto bytes = transport_.Receive(false);
    if (!bytes) {
      closed_ = true;
      return true;
    }
    Feed(*bytes);
    // Part of a packet does not pause the core; the reader holds it until an event is complete.
    // Acks and NAKs are events too and cause a short pause.
    return !events_.empty();
  };
  const StopReason stop = target_.Resume(ResumeMode::Continue, points_, arrived);
  if (closed_) return RunToEnd(SessionEnd::How::Disconnected);
  // Interrupted here only means that something arrived, so free_running_ stays set and last_stop_
  // is left alone. Any other stop is recorded without a reply, since the client has no resume
  // outstanding; it learns of it through '?' or a monitor command. An exit does not end the
  // session here, unlike in Run.
  if (stop.kind != StopReason::Kind::Interrupted) {
    free_running_ = false;
    last_stop_ = stop;
  }
  return std::nullopt;
}

std::optional<SessionEnd> Session::Run(ResumeMode mode) {
  using K = PacketReader::Event::Kind;
  // An explicit resume takes over from a free run; left set, the flag would make Serve start the
  // core again after this stop.
  free_running_ = false;
  const auto interrupted = [this] {
    const auto bytes = transport_.Receive(false);
    if (!bytes) {
      closed_ = true;
      return true;
    }
    bool stop = false;
    // The whole chunk is read even after an interrupt is seen, so packets that follow the 0x03 are
    // queued for Serve instead of being lost.
    for (const char c : *bytes) {
      auto event = reader_.Feed(c);
      if (!event) continue;
      if (event->kind == K::Interrupt) stop = true;
      else if (event->kind == K::Ack || event->kind == K::Nak) continue;  // nothing of ours is unanswered
      else if (events_.size() < kMaxEventsWhileRunning) events_.push_back(std::move(*event));
    }
    return stop;
  };
  last_stop_ = target_.Resume(mode, points_, interrupted);
  // A closed connection is checked before replying, as no one is left to read the stop reply.
  if (closed_) return RunToEnd(SessionEnd::How::Disconnected);
  Reply(StopReply());
  // The W reply has to go out first: returning a SessionEnd makes Serve finish.
  if (last_stop_.kind == StopReason::Kind::Exited) return SessionEnd{SessionEnd::How::Exited, last_stop_.exit_code};
  return std::nullopt;
}

SessionEnd Session::RunToEnd(SessionEnd::How how) {
  points_.Clear();
  const DebugPoints none;
  // Any stop short of the exit is resumed, with no debug points and a callback that never
  // interrupts. If the program has exited already, the loop is skipped and the recorded exit code
  // is returned.
  while (last_stop_.kind != StopReason::Kind::Exited) {
    last_stop_ = target_.Resume(ResumeMode::Free, none, [] { return false; });
  }
  return SessionEnd{how, last_stop_.exit_code};
}

// ---- Registers ----------------------------------------------------------------------

std::string Session::ReadRegisters() {
  std::string out;
  for (unsigned n = 0; n < reg::kCount; ++n) {
    const auto value = target_.ReadRegister(n);
    // A register that cannot be read becomes one 'x' per hex digit, eight for 32 bits, so the
    // registers after it keep their places in the reply.
    out += value ? ToHex(*value) : std::string(kRegisters[n].bits / 4, 'x');
  }
  return out;
}

std::string Session::WriteRegisters(std::string_view hex) {
  const auto bytes = FromHex(hex);
  std::size_t total = 0;
  for (const RegisterInfo& r : kRegisters) total += r.bits / 8;
  // The total size is checked before the first write, so a packet of the wrong length changes no
  // register.
  if (!bytes || bytes->size() != total) return std::string(kErrMalformed);
  std::size_t at = 0;
  bool ok = true;
  for (unsigned n = 0; n < reg::kCount; ++n) {
    const std::size_t size = kRegisters[n].bits / 8;
    // `&=` does not short-circuit: the remaining registers are still written after one is refused,
    // and the refusal is reported at the end.
    ok &= target_.WriteRegister(n, std::vector<std::uint8_t>(bytes->begin() + static_cast<std::ptrdiff_t>(at),
                                                              bytes->begin() + static_cast<std::ptrdiff_t>(at + size)));
    at += size;
  }
  return ok ? "OK" : std::string(kErrAccess);
}

std::string Session::ReadRegister(std::string_view args) {
  const auto n = ParseHex32(args);
  if (!n || *n >= reg::kCount) return std::string(kErrMalformed);
  const auto value = target_.ReadRegister(*n);
  return value ? ToHex(*value) : std::string(kRegisters[*n].bits / 4, 'x');
}

std::string Session::WriteRegister(std::string_view args) {
  const auto eq = args.find('=');
  if (eq == std::string_view::npos) return std::string(kErrMalformed);
  const auto n = ParseHex32(args.substr(0, eq));
  const auto value = FromHex(args.substr(eq + 1));
  // The register number is tested before kRegisters is indexed with it, and the value must have
  // exactly that register's width.
  if (!n || *n >= reg::kCount || !value || value->size() != kRegisters[*n].bits / 8) return std::string(kErrMalformed);
  return target_.WriteRegister(*n, *value) ? "OK" : std::string(kErrAccess);
}

// ---- Memory -------------------------------------------------------------------------

std::string Session::ReadMemory(std::string_view args) {
  const auto range = ParsePair(args, ',');
  if (!range) return std::string(kErrMalformed);
  // A request beyond the cap is cut, not refused: asking for 0x4000 bytes reads 0x2000, and the
  // client sees from the reply's length how much it got.
  const auto bytes = target_.ReadMemory(range->first, std::min(range->second, kMaxReadBytes));
  // Nothing read is an error only if something was asked for; a zero-length read returns an empty
  // reply.
  if (bytes.empty() && range->second != 0) return std::string(kErrAccess);
  return ToHex(bytes);
}

std::string Session::WriteMemory(std::string_view args, bool binary) {
  std::string_view data;
  const auto range = ParsePair(args, ',', &data, ':');
  if (!range) return std::string(kErrMalformed);
  const auto bytes = binary ? Unescape(data) : FromHex(data);
  // The announced length must equal the decoded byte count, so a truncated packet is rejected
  // before memory is touched.
  if (!bytes || bytes->size() != range->second) return std::string(kErrMalformed);
  if (bytes->empty()) return "OK";  // GDB's probe for X
  return target_.WriteMemory(range->first, *bytes) ? "OK" : std::string(kErrAccess);
}

// ---- Object transfer ----------------------------------------------------------------

std::string Session::Transfer(std::string_view args) {
  // object:read:annex:offset,length
  std::string document;
  std::string_view rest;
  if (StartsWith(args, "features:read:")) {
    rest = args.substr(14);
    if (!StartsWith(rest, "target.xml:")) return std::string(kErrAnnex);
    rest = rest.substr(11);
    document = TargetXml();
  } else if (StartsWith(args, "memory-map:read::")) {
    rest = args.substr(17);
    document = MemoryMapXml(map_);
  } else {
    return "";
  }
  const auto window = ParsePair(rest, ',');
  if (!window) return std::string(kErrMalformed);
  const auto [offset, length] = *window;
  if (offset >= document.size()) return "l";
  // A document of 10000 bytes read with length 0x4000 comes in two parts: offset 0 takes 8192
  // bytes and is marked "m" for more, and offset 8192 returns the remaining 1808 marked "l" for
  // last. substr cuts the second part at the document's end.
  const std::size_t take = std::min<std::size_t>(length, kMaxReadBytes);
  const bool last = offset + take >= document.size();
  return (last ? "l" : "m") + document.substr(offset, take);
}

// ---- Breakpoints and watchpoints ----------------------------------------------------

std::string Session::DebugPoint(std::string_view args, bool insert) {
  // type,address,kind-or-length[;conditions...]
  const auto comma = args.find(',');
  // The type is a single character, so the comma must be at index 1; this also makes args[0]
  // valid.
  if (comma == std::string_view::npos || comma != 1) return std::string(kErrMalformed);
  const char type = args[0];
  if (type < '0' || type > '4') return "";  // a type we do not support
  const auto semi = args.find(';');
  // Anything from the ';' on is dropped before parsing. In "0,100,2;X1" the semicolon is at 7, so
  // 7 - 1 - 1 = 5 characters remain: "100,2".
  const auto range = ParsePair(args.substr(comma + 1, semi == std::string_view::npos ? std::string_view::npos : semi - comma - 1), ',');
  if (!range) return std::string(kErrMalformed);
  const auto [address, size] = *range;
  if (type == '0' || type == '1') {
    const BreakKind kind = type == '0' ? BreakKind::Software : BreakKind::Hardware;
    if (!insert) {
      points_.RemoveBreakpoint(kind, address);
      return "OK";
    }
    // No instruction can be planted in flash: a software breakpoint there takes a comparator.
    const bool in_flash = std::any_of(map_.begin(), map_.end(), [at = address](const MemoryRegion& r) {
      // Subtracting the start, after checking that the address is not below it, avoids a sum that
      // could wrap for a region ending at the top of the address space.
      return r.kind == MemoryRegion::Kind::Flash && at >= r.start && at - r.start < r.length;
    });
    return InsertReply(points_.InsertBreakpoint(kind, address, in_flash));
  }
  const WatchKind kind = type == '2' ? WatchKind::Write : type == '3' ? WatchKind::Read : WatchKind::Access;
  if (!insert) {
    points_.RemoveWatchpoint(kind, address, size);
    return "OK";
  }
  return InsertReply(points_.InsertWatchpoint(kind, address, size));
}

// ---- Monitor commands ---------------------------------------------------------------

std::string Session::Where() {
  const auto word = [this](unsigned n) {
    const auto v = target_.ReadRegister(n);
    // A register that is unreadable or not four bytes wide prints as "?", so the message is still
    // produced.
    if (!v || v->size() != 4) return std::string("?");
    return Hex(static_cast<std::uint32_t>((*v)[0] | (*v)[1] << 8 | (*v)[2] << 16 | (*v)[3] << 24), 0);
  };
  return "pc " + word(reg::kPc) + ", sp " + word(reg::kSp);
}

std::string Session::Monitor(std::string_view hex) {
  const auto bytes = FromHex(hex);
  if (!bytes) return std::string(kErrMalformed);
  std::string command = Trim(std::string(bytes->begin(), bytes->end()));
  // Each pass removes one space of a pair, so "reset   halt" shrinks in two steps to "reset halt"
  // and matches the literals below. Tabs inside the command are left as they are.
  for (auto at = command.find("  "); at != std::string::npos; at = command.find("  ")) command.erase(at, 1);
  if (command == "reset halt" || command == "reset init") {
    free_running_ = false;
    target_.Reset();
    last_stop_ = StopReason{};
    Output("core and peripherals reset, SRAM kept; halted at the reset vector, " + Where() + "\n" +
           std::string(kStaleRegisters));
  } else if (command == "reset" || command == "reset run") {
    target_.Reset();
    // The stop from before the reset no longer describes the core; leaving an old Exited here
    // would make RunToEnd skip the run altogether.
    last_stop_ = StopReason{};
    // Nothing runs yet: Serve starts the core through RunFree once this command has been answered
    // and the queue is empty.
    free_running_ = true;
    Output("core and peripherals reset, SRAM kept; running from the reset vector until \"monitor halt\"\n");
  } else if (command == "halt") {
    // The exchange clears the flag and tells whether the core was running. It is paused already
    // while a command is served, so clearing the flag is enough to keep it halted.
    if (std::exchange(free_running_, false)) {
      Output("halted at " + Where() + "\n" + std::string(kStaleRegisters));
    } else if (last_stop_.kind == StopReason::Kind::Exited) {
      Output("the run has ended, at " + Where() + " (\"monitor reset halt\" starts it again)\n");
    } else {
      Output("the core is halted already, at " + Where() + "\n");
    }
  } else if (command == "report") {
    Output(target_.Report());
  } else if (command == "help" || command.empty()) {
    Output(kMonitorHelp);
  } else {
    Output("unknown monitor command \"" + command + "\"; \"monitor help\" lists them\n");
  }
  // Even an unknown command ends in "OK": its text has gone out as console output, and this reply
  // closes the exchange.
  return "OK";
}

// ---- Flash --------------------------------------------------------------------------

std::string Session::FlashErase(std::string_view args) {
  const auto range = ParsePair(args, ',');
  if (!range) return std::string(kErrMalformed);
  const std::uint32_t address = range->first, length = range->second;
  const auto region = std::find_if(map_.begin(), map_.end(), [&](const MemoryRegion& r) {
    // Both bounds are tested by subtraction so that nothing wraps. In a region of 0x1000 bytes, an
    // erase at offset 0x800 may cover at most 0x800.
    return r.kind == MemoryRegion::Kind::Flash && address >= r.start && address - r.start < r.length &&
           length <= r.length - (address - r.start);
  });
  if (region == map_.end() || region->erase_block == 0 || length == 0) return std::string(kErrFlash);
  const std::uint32_t block = region->erase_block;
  if ((address - region->start) % block != 0 || length % block != 0) return std::string(kErrFlash);
  // Comparing the distance from the start, not the end address, lets a range finish at 2^32: `at`
  // wraps to 0 there, the difference equals length and the loop stops.
  for (std::uint32_t at = address; at - address < length; at += block) {
    // Erasing only stages a block of 0xFF; the target's flash is untouched until FlashDone.
    // Erasing a block again discards whatever was staged in it.
    staged_[at] = std::vector<std::uint8_t>(block, 0xFF);
  }
  return "OK";
}

std::string Session::FlashWrite(std::string_view args) {
  // The address is hex, so the first ':' ends it; later ones belong to the data.
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return std::string(kErrMalformed);
  const auto address = ParseHex32(args.substr(0, colon));
  const auto bytes = Unescape(args.substr(colon + 1));
  if (!address || !bytes) return std::string(kErrMalformed);
  // Every byte must fall into a block erased in this sequence.
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    const std::uint64_t a = std::uint64_t{*address} + i;
    // upper_bound finds the first block starting beyond the byte, so the one before it is the only
    // candidate. With blocks of 0x800 at 0 and 0x800, byte 0x900 leads to the second, at offset
    // 0x100. The sum is 64 bits wide so that data running past the top is refused instead of
    // wrapping to address 0.
    auto block = staged_.upper_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(a, 0xFFFFFFFFu)));
    if (a > 0xFFFFFFFFu || block == staged_.begin()) return std::string(kErrFlash);
    --block;
    if (a - block->first >= block->second.size()) return std::string(kErrFlash);
  }
  // The copy is a second pass, so a write with even one byte outside the erased blocks leaves the
  // staged data unchanged. The first pass proved that each byte has a block, so std::prev is valid
  // here.
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    const std::uint32_t a = *address + static_cast<std::uint32_t>(i);
    auto block = std::prev(staged_.upper_bound(a));
    block->second[a - block->first] = (*bytes)[i];
  }
  return "OK";
}

std::string Session::FlashDone() {
  bool ok = true;
  for (auto it = staged_.begin(); it != staged_.end();) {
    // Contiguous erased blocks go in one write.
    const std::uint32_t start = it->first;
    std::vector<std::uint8_t> bytes;
    std::uint64_t next = start;
    // The map is ordered by address, so neighbours are adjacent entries. Blocks of 0x800 at 0,
    // 0x800 and 0x1800 give two writes: 0x1000 bytes at 0, then 0x800 bytes at 0x1800.
    for (; it != staged_.end() && it->first == next; ++it) {
      bytes.insert(bytes.end(), it->second.begin(), it->second.end());
      next = std::uint64_t{it->first} + it->second.size();
    }
    // A failed write does not stop the later ones; the single reply reports whether all of them
    // succeeded.
    ok &= target_.ProgramFlash(start, bytes);
  }
  // The staging is dropped even after a failure, so the next sequence has to erase its blocks
  // again before writing.
  staged_.clear();
  return ok ? "OK" : std::string(kErrFlash);
}

}  // namespace sim::gdb
