#include "core/secrets/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
