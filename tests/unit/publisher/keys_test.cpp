#include "publisher/keys.h"

#include "files/file_stream.h"
#include "platform/file_descriptor.h"
#include "tests/support/child_process.h"
#include "tests/support/signing_key.h"
#include "tests/support/sja_builder.h"
#include "tests/support/small_volume.h"
#include "tests/unit/publisher/user_errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

constexpr int PASSPHRASE_LENGTH = 100;

// How often the last 80 letters of a passphrase stand in this process's memory, up to 100.
template <typename Letter>
int times_in_memory(const Letter& letter) {
    std::ifstream maps("/proc/self/maps");
    const FileDescriptor memory(open("/proc/self/mem", O_RDONLY));
    int found = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0;
        unsigned long end = 0;
        // Larger ones are reserved address space, as sanitizers do.
        if (std::sscanf(line.c_str(), "%lx-%lx rw", &start, &end) != 2 ||
            line.find(" rw") == std::string::npos || end - start > 1UL << 28U)
            continue;
        std::vector<char> bytes(end - start);
        const ssize_t count = pread(memory.get(), bytes.data(), bytes.size(), static_cast<off_t>(start));
        int length = 0; // of the passphrase's part that ends here
        for (ssize_t i = 0; i < count && found < 100; ++i) {
            length = bytes[static_cast<std::size_t>(i)] == letter(20 + length) ? length + 1 : 0;
            if (length == PASSPHRASE_LENGTH - 20) {
                ++found;
                length = 0;
            }
        }
    }
    return found;
}

class KeyFiles : public ::testing::Test {
  protected:
    std::string make(bool replace = false, const std::string& passphrase_file = "") const {
        return error_of([&] { create_key_pair({private_, public_, replace}, {passphrase_file, false}); });
    }
    std::string read(const std::string& passphrase_file = "") const {
        return error_of([&] { read_private_key(private_, {passphrase_file, false}); });
    }
    std::string passphrase_file(const std::string& text) const {
        write_file(directory_.path("passphrase"), text);
        return directory_.path("passphrase");
    }

    TemporaryDirectory directory_;
    std::string private_ = directory_.path("signing.key");
    std::string public_ = directory_.path("pubkey.pem");
};

} // namespace

TEST_F(KeyFiles, AreAPairOf4096Bits) {
    ASSERT_EQ(make(), "done");
    EXPECT_THAT(read_file(private_), StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_THAT(read_file(public_), StartsWith("-----BEGIN PUBLIC KEY-----\n"));
    const KeyHandle key = read_private_key(private_, {});
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);
    EXPECT_EQ(error_of([this] { read_public_key(public_); }), "done");
    EXPECT_THAT(directory_.names(), ElementsAre("pubkey.pem", "signing.key"));
}

TEST_F(KeyFiles, KeepThePrivateHalfFromOthers) {
    const mode_t mask = umask(0);
    ASSERT_EQ(make(), "done");
    umask(mask);
    struct stat file = {};
    ASSERT_EQ(stat(private_.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0600U);
    ASSERT_EQ(stat(public_.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 07777, 0666U);
}

TEST_F(KeyFiles, AreNotReplacedUnlessAsked) {
    for (const std::string& path : {private_, public_}) {
        write_file(path, "earlier");
        EXPECT_EQ(make(), path + " exists already; --force replaces it");
        EXPECT_EQ(read_file(path), "earlier");
        EXPECT_EQ(directory_.names().size(), 1U);
        std::filesystem::remove(path);
    }
    std::filesystem::create_symlink("nothing", private_);
    EXPECT_EQ(make(), private_ + " exists already; --force replaces it");
    EXPECT_EQ(make(true), "done");
    EXPECT_EQ(read(), "done");
}

TEST_F(KeyFiles, AreTwo) {
    public_ = private_;
    EXPECT_EQ(make(), "the private and the public key need a file each");
    EXPECT_THAT(directory_.names(), IsEmpty());
}

TEST_F(KeyFiles, AreGoneWhenTheSecondCannotBeWritten) {
    public_ = directory_.path("no/pubkey.pem");
    EXPECT_EQ(make(), "cannot write " + public_ + ": No such file or directory");
    EXPECT_THAT(directory_.names(), IsEmpty());
}

TEST_F(KeyFiles, AreNotLeftOnAFullDisk) {
    const SmallVolume volume("size=4k");
    write_file(volume.path("filler"), std::string(4096, 'x'));
    private_ = volume.path("signing.key");
    EXPECT_EQ(make(), "cannot write " + private_ + ": No space left on device");
    EXPECT_THAT(volume.names(), ElementsAre("filler"));
}

TEST_F(KeyFiles, AreEncryptedWithAPassphrase) {
    ASSERT_EQ(make(false, passphrase_file("open sesame\nnot this line\n")), "done");
    EXPECT_THAT(read_file(private_), StartsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
    EXPECT_EQ(read(), "the key in " + private_ + " needs a passphrase");
    EXPECT_EQ(read(passphrase_file("open sesame")), "done");
    EXPECT_EQ(read(passphrase_file("open sesame ")), "the passphrase does not match the key in " + private_);
}

TEST_F(KeyFiles, HashThePassphrase600000Times) {
    ASSERT_EQ(make(false, passphrase_file("open sesame")), "done");
    const FileStream file(std::fopen(private_.c_str(), "re"));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    ASSERT_EQ(PEM_read(file.get(), &name, &header, &data, &size), 1);
    const std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    EXPECT_NE(bytes.find("\x02\x03\x09\x27\xc0"), std::string::npos) << "no INTEGER 600000";
}

TEST_F(KeyFiles, LeaveNoPassphraseInMemory) {
    // Nothing but the file holds the passphrase in one piece.
    const auto letter = [](int i) { return static_cast<char>('a' + i * i * 7 % 26); };
    const FileDescriptor file(open(directory_.path("passphrase").c_str(), O_WRONLY | O_CREAT, 0600));
    for (int i = 0; i <= PASSPHRASE_LENGTH; ++i) {
        const char c = i < PASSPHRASE_LENGTH ? letter(i) : '\n';
        ASSERT_EQ(write(file.get(), &c, 1), 1);
    }
    EXPECT_EQ(in_child([&] {
                  const PassphraseSource source = {directory_.path("passphrase"), false};
                  create_key_pair({private_, public_, false}, source);
                  read_private_key(private_, source);
                  read_private_key("file:" + private_, source);
                  return times_in_memory(letter);
              }),
              0);
    const std::string kept = read_file(directory_.path("passphrase"));
    EXPECT_GT(in_child([&] { return times_in_memory(letter); }), 0) << "memory is not searched";
}

TEST_F(KeyFiles, TakePassphrasesOfUpTo1023Bytes) {
    write_file(private_, SigningKey::publisher().private_pem(std::string(1023, 'p')));
    EXPECT_EQ(read(passphrase_file(std::string(1023, 'p') + "\n")), "done");
    EXPECT_EQ(read(passphrase_file(std::string(1024, 'p'))),
              "the passphrase in " + directory_.path("passphrase") + " is longer than 1023 bytes");
}

TEST_F(KeyFiles, NeedAPassphraseFileThatHoldsOne) {
    const std::string none = directory_.path("passphrase") + " holds no passphrase in its first line";
    EXPECT_EQ(make(false, passphrase_file("")), none);
    EXPECT_EQ(make(false, passphrase_file("\nsecond line")), none);
    EXPECT_EQ(make(false, directory_.path("missing")),
              "cannot read " + directory_.path("missing") + ": No such file or directory");
    EXPECT_EQ(make(false, directory_.path()), directory_.path() + " holds no passphrase in its first line");
    EXPECT_THAT(directory_.names(), ElementsAre("passphrase"));
}

TEST_F(KeyFiles, NeedATerminalToAskOn) {
    // A session of its own has no terminal.
    const int result = in_child([this] {
        setsid();
        const std::string error = error_of([this] {
            create_key_pair({private_, public_, false}, {"", true});
        });
        return error == "there is no terminal to ask for the passphrase on" ? 7 : 8;
    });
    EXPECT_EQ(result, 7);
}

TEST_F(KeyFiles, OfAnotherKindAreRefusedForSigning) {
    const std::string short_key = SigningKey(2048).private_pem();
    const KeyHandle curve(EVP_EC_gen("P-256"));
    const std::unique_ptr<BIO, decltype(&BIO_free)> curve_pem(
        BIO_new_file(directory_.path("ec").c_str(), "w"), &BIO_free);
    PEM_write_bio_PrivateKey(curve_pem.get(), curve.get(), nullptr, nullptr, 0, nullptr, nullptr);
    BIO_flush(curve_pem.get());
    const std::string no_key = private_ + " holds no private key";
    const std::string wrong_kind = "the key in " + private_ + " is not an RSA key of 4096 bits";
    const std::pair<std::string, std::string> cases[] = {
        {"", no_key},
        {"no key\n", no_key},
        {SigningKey::publisher().public_pem(), no_key},
        {SigningKey::publisher().private_pem().substr(0, 2000), no_key},
        {short_key, wrong_kind},
        {read_file(directory_.path("ec")), wrong_kind},
        {SigningKey::publisher().private_pem(), "done"},
    };
    for (const auto& [pem, expected] : cases) {
        write_file(private_, pem);
        EXPECT_EQ(read(), expected) << pem;
    }
    std::filesystem::remove(private_);
    EXPECT_EQ(read(), "cannot read " + private_ + ": No such file or directory");
}

TEST_F(KeyFiles, OfAnotherKindAreRefusedForVerifying) {
    const auto check = [this](const std::string& pem) {
        write_file(public_, pem);
        return error_of([this] { read_public_key(public_); });
    };
    EXPECT_EQ(check(SigningKey::publisher().public_pem()), "done");
    EXPECT_EQ(check(SigningKey::publisher().private_pem()), public_ + " holds no public key");
    EXPECT_EQ(check(""), public_ + " holds no public key");
    EXPECT_EQ(check(SigningKey(2048).public_pem()),
              "the key in " + public_ + " is not an RSA key of 4096 bits");
}
