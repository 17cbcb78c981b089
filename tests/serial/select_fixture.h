// Shared pieces of the selector tests: a device tree of the test's own whose sysfs tty folder
// holds the ports a test names, and a selector list kept in a plain vector.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/device/comm.h"
#include "serial/serialselect.h"

namespace selecttest {

// A fresh folder with "sys" (the sysfs tty folder) and "dev" (empty) that the device layer reads
// instead of the system's for the object's lifetime: the system's ports are then "LOOPBACK" and
// the ttys added here.
class PortTree {
 public:
  PortTree() : saved_(comm::GetDeviceRoots()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-select-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "sys");
    std::filesystem::create_directories(root_ / "dev");
    comm::SetDeviceRoots({(root_ / "sys").string(), (root_ / "dev").string(), ""});
  }
  ~PortTree() {
    comm::SetDeviceRoots(saved_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  PortTree(const PortTree&) = delete;
  PortTree& operator=(const PortTree&) = delete;

  // A sysfs tty entry with its device link: a port named name.
  void AddTty(const std::string& name) const {
    const std::filesystem::path entry = root_ / "sys" / name;
    std::filesystem::create_directories(entry);
    std::filesystem::create_directory_symlink(root_ / "sys", entry / "device");
  }
  const std::filesystem::path& Root() const { return root_; }

 private:
  comm::DeviceRoots saved_;
  std::filesystem::path root_;
};

// A selector list held in a vector.
class VectorItems : public serial::TStrings {
 public:
  void Clear() override { texts.clear(); }
  void Add(const std::u16string& text) override { texts.push_back(text); }
  int Count() const override { return static_cast<int>(texts.size()); }
  std::u16string Get(int index) const override { return texts.at(static_cast<size_t>(index)); }

  std::vector<std::u16string> texts;
};

}  // namespace selecttest
