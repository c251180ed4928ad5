#pragma once

// The objects that the shared client and plug-in test suites run over: every object of the
// list (VeskObjects.hpp), with the test's own settings for it (TestSettings, by default
// the ones below; an object that needs others specialises it).
#include "VeskObjects.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vesk::test {

template <typename Client>
struct TestSettings {
  // Attributes that make the alternating-tone fixture quick to analyse and audible.
  static constexpr const char* kSettings = "@fftsettings 256 128 256";
  // Settings under which a source of only a few frames can be analysed.
  template <typename Params>
  static void allowFewFrames(Params&) {}
};

template <>
struct TestSettings<objects::MeshRoamClient> {
  static constexpr const char* kSettings = "@fftsettings 256 128 256 @threshold 0.5";
  template <typename Params>
  static void allowFewFrames(Params&) {}
};

template <>
struct TestSettings<objects::MeshMoteClient> {
  static constexpr const char* kSettings = "@fftsettings 256 128 256 @threshold 0.5";
  // Few frames are too few for clusters.
  template <typename Params>
  static void allowFewFrames(Params& params) {
    params.template set<objects::MeshMoteClient::kNClusters>(1);
  }
};

template <typename C>
struct ObjectEntry : TestSettings<C> {
  using Client = C;
  static constexpr const char* kClass = objects::ObjectDescription<C>::kInfo.hostClass;
};

template <typename... Clients>
using ObjectEntries = ::testing::Types<ObjectEntry<Clients>...>;

using ObjectTypes = objects::AllObjects::Apply<ObjectEntries>;

// Names the typed tests after their object: its client's name without "Client".
struct ObjectName {
  template <typename Entry>
  static std::string GetName(int) {
    std::string_view name = objects::ObjectDescription<typename Entry::Client>::kInfo.client;
    if (name.ends_with("Client")) name.remove_suffix(6);
    return std::string(name);
  }
};

} // namespace vesk::test
