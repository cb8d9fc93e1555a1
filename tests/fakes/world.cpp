#include "tests/fakes/world.hpp"

#include <functional>

#include "tests/fakes/loaders/fake_loaders.hpp"
#include "tests/fakes/mojang/fake_mojang.hpp"

namespace torv::fakes {

namespace {
struct FakeRow {
  const char* name;
  std::function<RunningFake(const FakeWorldOptions&)> start;
};

template <class Fake>
RunningFake running(const char* name, std::shared_ptr<Fake> fake) {
  auto env = fake->env();
  return RunningFake{name, std::move(env), std::move(fake)};
}

const std::vector<FakeRow>& fake_table() {
  static const std::vector<FakeRow> rows = {
      {"mojang",
       [](const FakeWorldOptions& o) {
         return running("mojang", std::make_shared<FakeMojang>(o.large_version ? FakeVersionOptions::large()
                                                                               : FakeVersionOptions{}));
       }},
      {"loaders", [](const FakeWorldOptions&) { return running("loaders", std::make_shared<FakeLoaders>()); }},
  };
  return rows;
}
}  // namespace

std::vector<RunningFake> start_fake_world(const FakeWorldOptions& options) {
  std::vector<RunningFake> out;
  for (const auto& row : fake_table()) out.push_back(row.start(options));
  return out;
}

}  // namespace torv::fakes
