// The facade's narrow copies of passwords are wiped before their memory is released. This
// program replaces the global allocator and looks into every small block as it is freed.
#include "FacadeFixture.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {

// The UTF-8 form of the passwords below, as the facade's copies hold them.
constexpr char kSecret[] = "s\xc3\xa9kr3t-8";
constexpr std::size_t kSecretBytes = sizeof kSecret - 1;
// The facade's copies are small; larger blocks are the simulator's logs, which keep what the
// chip received on purpose.
constexpr std::size_t kLargestCopy = 64;

std::atomic<bool> watching{false};
std::atomic<int> secretsFreed{0};

void Inspect(void* block, std::size_t size) {
    if (block == nullptr || !watching.load() || size > kLargestCopy) {
        return;
    }
    const char* bytes = static_cast<const char*>(block);
    if (std::search(bytes, bytes + size, kSecret, kSecret + kSecretBytes) != bytes + size) {
        secretsFreed.fetch_add(1);
    }
}

void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void Release(void* block) {
    Inspect(block, block == nullptr ? 0 : malloc_usable_size(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

namespace Tarvik::Test {
namespace {

const Text kPassword = u"s\u00e9kr3t-8";

class Wipe : public FacadeTest {
protected:
    template <typename Call>
    int SecretsFreedBy(Call call) {
        secretsFreed = 0;
        watching = true;
        call();
        watching = false;
        return secretsFreed.load();
    }
};

// Through a volatile pointer, so that the optimiser cannot drop the allocation.
std::string* volatile escaped = nullptr;

TEST_F(Wipe, TheWatchSeesAnUnwipedCopy) {
    EXPECT_EQ(SecretsFreedBy([] {
                  escaped = new std::string(kSecret);
                  delete escaped;
              }),
              1);
}

TEST_F(Wipe, PasswordCopiesAreWipedBeforeRelease) {
    Connect();
    EXPECT_EQ(SecretsFreedBy([&] { Functions().EnterAccessPasswd(kPassword); }), 0);
    EXPECT_EQ(SecretsFreedBy([&] { Settings().SetPasswdEnStatus(true, kPassword); }), 0);
    EXPECT_EQ(SecretsFreedBy([&] { Settings().SetNewPasswd(kPassword, kPassword); }), 0);
    // The calls did reach the chip with the password.
    EXPECT_FALSE(Sent().empty());
}

}  // namespace
}  // namespace Tarvik::Test
