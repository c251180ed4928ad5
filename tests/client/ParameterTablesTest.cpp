// The three objects' parameter tables, declared as compile-time constants.
#include "client/ParameterDescriptorSet.hpp"
#include "client/ParameterSet.hpp"
#include "objects/MeshCycleClient.hpp"
#include "objects/MeshMoteClient.hpp"
#include "objects/MeshRoamClient.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace vesk;
using namespace vesk::client;
using namespace vesk::objects;

namespace {

// The meshroam table is the client's own.
using enum MeshRoamClient::Param;
// A reference, so the checks below read the very table the client uses and not a copy that could
// drift from it.
constexpr const auto& meshRoamParams = MeshRoamClient::descript;

// Written out here, so the numeric indices used below follow this order. FFTParam<10> has to name
// the position of maxFFTSize, which is the last of the eleven entries.
constexpr auto meshMoteParams = defineParameters(
    InputBufferParam("source", "Source Buffer"), LongParam("numBands", "Number of Mel bands", 64),
    FloatParam("threshold", "Threshold", 0.3, Min(0), Max(1.0)),
    LongParam("nClusters", "Number of clusters", 10, Min(0), Max(50)),
    LongParam("forgetfulness", "Forgetfulness", 100, Min(0)),
    FloatParam("randomness", "Randomness", 0.1, Min(0), Max(1.0)),
    EnumParam("phase", "Phase generation", 1, "Original", "RTPGHI"),
    FloatParam("start", "Start point", 0.0, Min(0), Max(1)),
    BufferParam("outputBuffer", "Output buffer"),
    FFTParam<10>("fftSettings", "FFT Settings", 2048, 512, -1),
    LongParam<Fixed<true>>("maxFFTSize", "Maximum FFT Size", 16384, Min(4), PowerOfTwo{}));

// So is the meshcycle table.
constexpr const auto& meshCycleParams = MeshCycleClient::descript;

// The table's facts are available at compile time.
static_assert(meshRoamParams.size() == 16);
// Wrapped in string_view so that the characters are compared; comparing two char pointers would
// compare addresses.
static_assert(std::string_view(meshRoamParams.get<kThreshold>().name) == "threshold");
static_assert(std::string_view(meshRoamParams.get<kMaxFFTSize>().description) ==
              "Maximum FFT Size");
static_assert(meshRoamParams.get<kNumBands>().defaultValue == 64);
static_assert(meshRoamParams.get<kFFTSettings>().defaultValue.winSize() == 2048);
static_assert(meshRoamParams.get<kFFTSettings>().defaultValue.fftSize() == 2048);
// Window, hop and FFT size count as three values although they form one parameter.
static_assert(meshRoamParams.get<kFFTSettings>().numValues == 3);
static_assert(meshRoamParams.isFixed<kMaxFFTSize>() && !meshRoamParams.isFixed<kSource>());
// The two counts have to add up to the 16 entries of the table.
static_assert(meshRoamParams.numFixed() == 2 && meshRoamParams.numNonFixed() == 14);
static_assert(
    std::is_same_v<MeshRoamClient::ParamDescType::FixedIndices, std::index_sequence<9, 15>>);
// The input buffer is held through a pointer to const and the output buffer through a pointer to
// non-const, so writing to a source does not compile.
static_assert(std::is_same_v<MeshRoamClient::ParamDescType::ValueType<kSource>,
                             std::shared_ptr<const BufferAdaptor>>);
static_assert(std::is_same_v<MeshRoamClient::ParamDescType::ValueType<kOutputBuffer>,
                             std::shared_ptr<BufferAdaptor>>);
static_assert(std::is_same_v<MeshRoamClient::ParamDescType::ValueType<kThreshold>, double>);
static_assert(std::is_same_v<MeshRoamClient::ParamDescType::ValueType<kMinDur>, Index>);
static_assert(meshMoteParams.size() == 11 && meshMoteParams.get<6>().numOptions == 2);
static_assert(std::string_view(meshMoteParams.get<6>().options[1]) == "RTPGHI");
// The option slot after the last used one is null, so a walk over the options can stop there.
static_assert(meshMoteParams.get<6>().options[2] == nullptr);
static_assert(
    std::is_same_v<MeshCycleClient::ParamDescType::FixedIndices, std::index_sequence<8, 14>>);
static_assert(meshCycleParams.get<7>().defaultValue.hopSize() == 512);

constexpr std::size_t countFixedNamed(std::string_view name) {
  std::size_t n = 0;
  // The comparison adds 1 or 0 per visited entry. Since the result is used in a static_assert, the
  // visit itself has to work at compile time.
  meshRoamParams.iterateFixed([&](auto, const auto& d) { n += std::string_view(d.name) == name; });
  return n;
}
// Source exists in the table but is not fixed, so a count of 0 shows that iterateFixed passes it
// over.
static_assert(countFixedNamed("maxFFTSize") == 1 && countFixedNamed("source") == 0);

} // namespace

TEST(ParameterDescriptorSet, IteratesFixedAndOtherParametersInIndexOrder) {
  std::vector<std::pair<std::size_t, std::string>> nonFixed, fixed;
  // The index arrives as an object that carries its number in its type. Calling it, as here, or
  // letting it convert, as in the next visit, gives the same number.
  meshRoamParams.iterateNonFixed(
      [&](auto index, const auto& d) { nonFixed.emplace_back(index(), d.name); });
  meshRoamParams.iterateFixed(
      [&](auto index, const auto& d) { fixed.emplace_back(index, d.name); });

  ASSERT_EQ(nonFixed.size(), 14u);
  EXPECT_EQ(nonFixed.front(), (std::pair<std::size_t, std::string>{0, "source"}));
  EXPECT_EQ(nonFixed[8], (std::pair<std::size_t, std::string>{8, "fftSettings"}));
  EXPECT_EQ(nonFixed.back(), (std::pair<std::size_t, std::string>{14, "noRepeat"}));
  // Positions 0 to 8 match their index, and from 9 on they are one behind: position 9 holds index
  // 10 and position 13 holds 14. The other fixed entry, 15, is last and shifts nothing.
  for (std::size_t i = 0; i < nonFixed.size(); ++i)
    EXPECT_EQ(nonFixed[i].first, i < 9 ? i : i + 1) << "the fixed maxFFTSize is left out";
  EXPECT_EQ(fixed, (std::vector<std::pair<std::size_t, std::string>>{{9, "maxFFTSize"},
                                                                     {15, "channels"}}));
  EXPECT_STREQ(meshRoamParams.name(kForget), "forget");
  // An index past the end gives a null name and no failure, so a caller has to check before using
  // it as text.
  EXPECT_EQ(meshRoamParams.name(99), nullptr);
}

TEST(ParameterDescriptorSet, VisitorIndexSelectsTheParameterAtCompileTime) {
  ParameterSet<MeshRoamClient::ParamDescType> params(meshRoamParams);
  std::string kinds;
  // Visits all 16 entries, fixed ones included, in index order.
  meshRoamParams.iterate([&](auto index, const auto& d) {
    using D = std::remove_cvref_t<decltype(d)>;
    // Checked for each entry while the lambda is instantiated. It can use index as a template
    // argument because the number is part of the type, even though index is a function parameter.
    static_assert(
        std::is_same_v<typename D::type, std::remove_cvref_t<decltype(params.get<index>())>>);
    kinds += D::kind::kindName;
    kinds += ';';
  });
  EXPECT_EQ(
      kinds,
      "input buffer;long;float;long;long;long;float;buffer;fft settings;long;long;float;float;long;"
      "long;long;");
}

TEST(ParameterDescriptorSet, DescribesConstraintsForHelpText) {
  EXPECT_EQ(meshRoamParams.constraintsText<kThreshold>(), "min 0, max 1");
  EXPECT_EQ(meshRoamParams.constraintsText<kSource>(), "");
  // The parts appear in the order the constraints were declared, joined by a comma and a space.
  EXPECT_EQ(meshRoamParams.constraintsText<kMaxFFTSize>(), "min 4, power of two");
  EXPECT_EQ(meshRoamParams.constraintsText<kFFTSettings>(), "window and FFT size <= maxFFTSize");
  // A limit against another parameter is shown with that parameter's name, looked up through its
  // index, and not with its current value.
  EXPECT_EQ(meshCycleParams.constraintsText<4>(), "min 0, max 1, <= end");
  EXPECT_EQ(meshCycleParams.constraintsText<5>(), "min 0, max 1, >= start");
  // No constraint was declared for this entry; the range follows from its two options.
  EXPECT_EQ(meshMoteParams.constraintsText<6>(), "index 0 to 1");
}

TEST(ParameterDescriptorSet, FreshSetHoldsTheTableDefaults) {
  // The table is a const object, so the qualifier has to be stripped before its type can serve as
  // the template argument.
  ParameterSet<std::remove_cvref_t<decltype(meshMoteParams)>> params(meshMoteParams);
  EXPECT_EQ(params.get<0>(), nullptr);
  EXPECT_EQ(params.get<1>(), 64);
  EXPECT_EQ(params.get<2>(), 0.3);
  EXPECT_EQ(params.get<6>(), 1);
  EXPECT_EQ(params.get<8>(), nullptr);
  const FFTParams& fft = params.get<9>();
  EXPECT_EQ(fft.winSize(), 2048);
  EXPECT_EQ(fft.rawHopSize(), 512);
  EXPECT_EQ(fft.rawFFTSize(), -1);
  // The records hold the raw defaults. The FFT record therefore starts at -1, not at the 2048 that
  // the automatic size resolves to for this window.
  EXPECT_EQ(fft.windowRecord(), (FFTParams::ChangeRecord{0, 2048}));
  EXPECT_EQ(fft.hopRecord(), (FFTParams::ChangeRecord{0, 512}));
  EXPECT_EQ(fft.fftRecord(), (FFTParams::ChangeRecord{0, -1}));
  EXPECT_EQ(params.get<10>(), 16384);
  // Constraining is opt-in, so a set has to be told to keep its values within bounds.
  EXPECT_FALSE(params.keepsConstrained());
}

// Every object's level rule and automatic threshold are off unless asked for.
template <typename Object>
constexpr bool rulesOffByDefault() {
  // Object is a template parameter, so the word template is needed before get. Checking the names
  // as well ties each enumerator to its entry: a shifted enumerator could otherwise land on
  // another parameter whose default is also 0.
  return Object::descript.template get<Object::kAutoThreshold>().defaultValue == 0 &&
         Object::descript.template get<Object::kMaxLevel>().defaultValue == 0.0 &&
         std::string_view(Object::descript.template get<Object::kMaxLevel>().name) == "maxLevel" &&
         std::string_view(Object::descript.template get<Object::kAutoThreshold>().name) ==
             "autoThreshold";
}
static_assert(rulesOffByDefault<MeshRoamObject>() && rulesOffByDefault<MeshMoteObject>() &&
              rulesOffByDefault<MeshCycleObject>());
