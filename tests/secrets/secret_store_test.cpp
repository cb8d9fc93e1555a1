#include "core/secrets/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/temp_dir.hpp"

using torv::secrets::SecretStore;

TEST(SecretStore, SealsAndOpensWithTheInstallKey) {
  torv::testing::TempDir dir;
  auto store = SecretStore::open(dir.path(), false);
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_EQ((*store)->backend(), SecretStore::Backend::KeyFile);
  std::string sealed = (*store)->seal("eyJ.access.token");
  EXPECT_TRUE(SecretStore::is_sealed(sealed));
  EXPECT_EQ(sealed.find("access"), std::string::npos);
  EXPECT_NE(sealed, (*store)->seal("eyJ.access.token"));  // fresh nonce each time
  EXPECT_EQ(*(*store)->open_sealed(sealed), "eyJ.access.token");

  struct stat st {};
  ASSERT_EQ(stat((dir / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second open of the same data directory reads the same key.
  auto again = SecretStore::open(dir.path(), false);
  EXPECT_EQ(*(*again)->open_sealed(sealed), "eyJ.access.token");
}

TEST(SecretStore, TamperedOrForeignValuesAreRefused) {
  auto a = SecretStore::with_key(std::string(32, 'a'));
  auto b = SecretStore::with_key(std::string(32, 'b'));
  std::string sealed = a->seal("refresh");
  EXPECT_FALSE(b->open_sealed(sealed));
  std::string flipped = sealed;
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(a->open_sealed(flipped));
  EXPECT_FALSE(a->open_sealed("v1:@@@@"));
  EXPECT_EQ(*a->open_sealed("plain-legacy"), "plain-legacy");
  EXPECT_EQ(*a->open_sealed(a->seal("")), "");
}

// With a session bus the keyring lookup waits until the key is first needed; the key found
// then is the same one an eager open finds.
TEST(SecretStore, DeferredLookupHappensAtFirstUse) {
  torv::testing::TempDir dir;
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // A bus nobody answers on: the lookup fails at once and the key file serves.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  auto store = SecretStore::open_deferred(dir.path());
  ASSERT_TRUE(store) << store.error().display();
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.key"));  // nothing looked up yet
  std::string sealed = (*store)->seal("token");
  EXPECT_TRUE(std::filesystem::exists(dir / "secret.key"));
  EXPECT_EQ((*store)->backend(), SecretStore::Backend::KeyFile);
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto eager = SecretStore::open(dir.path(), false);
  EXPECT_EQ(*(*eager)->open_sealed(sealed), "token");
  // Without a bus there is nothing to defer: the key file is there at once.
  torv::testing::TempDir other;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(SecretStore::open_deferred(other.path()));
  EXPECT_TRUE(std::filesystem::exists(other / "secret.key"));
  if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
}
