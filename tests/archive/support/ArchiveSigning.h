#pragma once
// The signing side of the strong-signature tests: a fresh RSA key pair from OpenSSL
// and signature blocks computed with OpenSSL's arithmetic from the block layout
// (SHA-1 digest, filler 0xBB, end byte 0x0B, little-endian), independently of the
// library's own signing. Tests that include this link OpenSSL::Crypto.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ArchiveTest
{
struct TestKeyPair
{
    std::vector<std::uint8_t> modulus;         // little-endian, length bytes
    std::vector<std::uint8_t> publicExponent;  // little-endian, 4 bytes
    std::vector<std::uint8_t> privateExponent; // little-endian, length bytes
    std::size_t length = 0;
};

inline std::vector<std::uint8_t> LittleEndian(const BIGNUM* n, int length)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (BN_bn2lebinpad(n, bytes.data(), length) != length)
    {
        throw std::runtime_error("number does not fit");
    }
    return bytes;
}

inline TestKeyPair GenerateTestKeyPair(int bits)
{
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (key == nullptr)
    {
        throw std::runtime_error("RSA key generation failed");
    }
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key, "n", &n);
    EVP_PKEY_get_bn_param(key, "e", &e);
    EVP_PKEY_get_bn_param(key, "d", &d);
    TestKeyPair pair;
    pair.length = static_cast<std::size_t>(bits / 8);
    pair.modulus = LittleEndian(n, bits / 8);
    pair.publicExponent = LittleEndian(e, 4);
    pair.privateExponent = LittleEndian(d, bits / 8);
    BN_free(n);
    BN_free(e);
    BN_clear_free(d);
    EVP_PKEY_free(key);
    return pair;
}

// "NGIS" and the signature over data, with OpenSSL's modular exponentiation.
inline std::vector<std::uint8_t> SignatureBlockFor(const std::uint8_t* data, std::size_t size, const TestKeyPair& key)
{
    std::vector<std::uint8_t> block(key.length, 0xBB);
    block[key.length - 1] = 0x0B;
    SHA1(data, size, block.data());
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* m = BN_lebin2bn(block.data(), static_cast<int>(block.size()), nullptr);
    BIGNUM* n = BN_lebin2bn(key.modulus.data(), static_cast<int>(key.length), nullptr);
    BIGNUM* d = BN_lebin2bn(key.privateExponent.data(), static_cast<int>(key.length), nullptr);
    BIGNUM* s = BN_new();
    BN_mod_exp(s, m, d, n, ctx);
    std::vector<std::uint8_t> out = {'N', 'G', 'I', 'S'};
    const std::vector<std::uint8_t> signature = LittleEndian(s, static_cast<int>(key.length));
    out.insert(out.end(), signature.begin(), signature.end());
    BN_free(s);
    BN_clear_free(d);
    BN_free(n);
    BN_free(m);
    BN_CTX_free(ctx);
    return out;
}

// The archive bytes with its signature block appended at archiveEnd (the bytes from
// headerPosition to archiveEnd, then text, are signed); anything after archiveEnd is
// replaced.
inline std::vector<std::uint8_t> SignArchive(std::vector<std::uint8_t> bytes, std::size_t headerPosition,
                                             std::size_t archiveEnd, const TestKeyPair& key,
                                             const std::string& text = "")
{
    std::vector<std::uint8_t> signedBytes(bytes.begin() + static_cast<long>(headerPosition),
                                          bytes.begin() + static_cast<long>(archiveEnd));
    signedBytes.insert(signedBytes.end(), text.begin(), text.end());
    const std::vector<std::uint8_t> block = SignatureBlockFor(signedBytes.data(), signedBytes.size(), key);
    bytes.resize(archiveEnd);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}
} // namespace ArchiveTest
