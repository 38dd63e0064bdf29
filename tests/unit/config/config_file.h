// The fixture of the configuration tests: texts written to files of a private temp directory
// and loaded from there, with the active configuration reset around each test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"

namespace tidewren::config {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "tw_config_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    internal::SetActive(Config{});
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    internal::SetActive(Config{});
  }

  // Writes `text` to a new file of the directory and gives its path.
  std::string write(const std::string& text) {
    std::string path = (dir_ / ("c" + std::to_string(n_++) + ".yaml")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  twerrors::Result<Config> load(const std::string& text) { return Load(write(text)); }

  std::filesystem::path dir_;

 private:
  int n_ = 0;
};

}  // namespace tidewren::config
