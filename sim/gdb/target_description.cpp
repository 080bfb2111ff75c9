/*
 * Builds as text the two XML documents that tell GDB what it is debugging. The register document
 * comes from one constant table, walked in order, with each entry's index written out as its
 * regnum; the memory document comes from the regions the caller passes. Neither function keeps
 * state, so every call builds its text anew.
 */
#include "sim/hex.h"
#include "sim/gdb/target_description.h"

#include <cstdio>

namespace sim::gdb {
namespace {

constexpr RegisterInfo Core(const char* name, const char* type = "int") { return {name, 32, type, nullptr, Feature::MProfile}; }
constexpr RegisterInfo Double(const char* name) { return {name, 64, "ieee_double", "float", Feature::Vfp}; }
constexpr RegisterInfo System(const char* name, const char* type = "int") { return {name, 32, type, nullptr, Feature::MSystem}; }

const char* FeatureName(Feature f) {
  switch (f) {
    case Feature::MProfile: return "org.gnu.gdb.arm.m-profile";
    case Feature::Vfp: return "org.gnu.gdb.arm.vfp";
    case Feature::MSystem: return "org.gnu.gdb.arm.m-system";
  }
  return "";
}

}  // namespace

// The order must match the constants in reg: sixteen doubles from 17 put fpscr at 33 and msp at
// 34. An entry too few still compiles and leaves a null name at the end, which TargetXml would
// append.
const std::array<RegisterInfo, reg::kCount> kRegisters = {{
    Core("r0"), Core("r1"), Core("r2"), Core("r3"), Core("r4"), Core("r5"), Core("r6"), Core("r7"),
    Core("r8"), Core("r9"), Core("r10"), Core("r11"), Core("r12"),
    Core("sp", "data_ptr"), Core("lr"), Core("pc", "code_ptr"), Core("xpsr"),
    Double("d0"), Double("d1"), Double("d2"), Double("d3"), Double("d4"), Double("d5"), Double("d6"),
    Double("d7"), Double("d8"), Double("d9"), Double("d10"), Double("d11"), Double("d12"), Double("d13"),
    Double("d14"), Double("d15"),
    {"fpscr", 32, "int", "float", Feature::Vfp},
    System("msp", "data_ptr"), System("psp", "data_ptr"), System("primask"), System("basepri"),
    System("faultmask"), System("control"),
}};

std::string TargetXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "<architecture>armv7e-m</architecture>\n";
  bool open = false;
  // This equals the first register's feature, so only the open flag makes the first feature
  // element start.
  Feature current{};
  for (unsigned n = 0; n < kRegisters.size(); ++n) {
    const RegisterInfo& r = kRegisters[n];
    // A new element starts wherever the feature changes, so registers of one feature must stay
    // adjacent in the table or it would be declared twice.
    if (!open || r.feature != current) {
      if (open) xml += "</feature>\n";
      xml += std::string("<feature name=\"") + FeatureName(r.feature) + "\">\n";
      open = true;
      current = r.feature;
    }
    xml += std::string("<reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) + "\" regnum=\"" +
           std::to_string(n) + "\" type=\"" + r.type + "\"";
    if (r.group != nullptr) xml += std::string(" group=\"") + r.group + "\"";
    xml += "/>\n";
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

std::string MemoryMapXml(const std::vector<MemoryRegion>& regions) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
      "<memory-map>\n";
  for (const MemoryRegion& r : regions) {
    const char* type = r.kind == MemoryRegion::Kind::Flash ? "flash" : r.kind == MemoryRegion::Kind::Rom ? "rom" : "ram";
    // Zero digits means no padding: a start of 0x08000000 is written 0x8000000.
    xml += std::string("<memory type=\"") + type + "\" start=\"" + Hex(r.start, 0) + "\" length=\"" + Hex(r.length, 0) + "\"";
    // GDB erases flash in whole blocks, so only these regions carry a block size.
    if (r.kind == MemoryRegion::Kind::Flash) {
      xml += "><property name=\"blocksize\">" + Hex(r.erase_block, 0) + "</property></memory>\n";
    } else {
      xml += "/>\n";
    }
  }
  xml += "</memory-map>\n";
  return xml;
}

}  // namespace sim::gdb
