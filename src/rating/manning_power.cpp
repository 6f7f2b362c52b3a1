/*
 * Raises an array of floats to the Manning exponent, with the same floats as std::pow in double
 * rounded once to float. A table-driven approximation in double does nearly all the work; inputs
 * outside the positive normals, and results too close to a float rounding midpoint, go to std::pow
 * instead. One, four and eight lane forms carry out the same operations in the same order, so a
 * change to a step, a constant or a table belongs in all three. The dispatcher at the end picks
 * the widest form the processor can run, once, and keeps it.
 */
#include "rating/manning_power.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

// How close the approximation comes, for a positive normal float x = 2^k m,
// 1 <= m < 2, and e the Manning exponent: x^e = 2^(k e + e log2 m). Every
// rounding is to nearest in double, none fused; bounds are absolute unless
// called relative.
//
//  1. i = the top 8 fraction bits of m; c = reciprocal_centres[i], a
//     multiple of 2^-21 near 1 / (1 + (i + 1/2) / 256). m is a multiple of
//     2^-23, so m c (46 bits at most) and r = m c - 1 (a multiple of 2^-44,
//     |r| < 2^-9) are exact.
//  2. e log2 m = -e log2 c + e log2(1 + r). scaled_log2_centres[i] holds
//     -e log2 c, below 0.667: error 2^-54. p, the Taylor series of
//     e log2(1 + r) to r^5: truncation e |r|^6 / (6 ln 2) < 2^-56, and its
//     roundings, five of relative 2^-53 on |p| < 2^-9: < 2^-59.
//  3. t = k e is exact (e has 24 bits, |k| <= 127 has 7); N, the integer
//     nearest t, and f = t - N are exact, |f| <= 1/2.
//  4. g = f + scaled_log2_centres[i] and z = g + p, below 1.17: 2^-53
//     each. |z - (f + e log2 m)| < 2^-51.6, which makes a relative error of
//     ln 2 times that, < 2^-52.1, in 2^z.
//  5. J, the integer nearest 256 z, and s = z - J / 256 are exact,
//     |s| <= 2^-9 (taken as u = 256 s). q, the Taylor series of 2^s - 1 to
//     s^4: truncation (|s| ln 2)^5 / 120 < 2^-54.5, roundings < 2^-60.
//     E = exp2_steps[J mod 256] = 2^((J mod 256) / 256): relative 2^-53;
//     the sum E + E q: relative 2^-53. Relative in all: < 2^-51.7.
//  6. y = (E + E q) 2^(N + floor(J / 256)): exact.
//
// So y is within 2^-50.9 of x^e, relative. The library's power is within one
// unit in the last place (2^-52 relative), so the two lie within 2^-50.3 of
// each other, under 7 units in the last place of y, and round to different
// floats only where a float rounding midpoint lies between them. A midpoint
// is a double whose low 29 bits are 2^28; the guard sends every y within 2^9
// units in the last place of one (2^-44 relative at least, 2^5.7 times the
// distance; about 1 value in 2^19) to std::pow. x^e of a positive normal
// float lies between 2^-84 and 2^86, a normal float. make exhaustive
// confirms it all for every float.

namespace reachrate {
namespace {

// reciprocal_centres[i] = nearest integer to 2^21 / (1 + (i + 1/2) / 256),
// divided by 2^21; scaled_log2_centres[i] = -e log2(reciprocal_centres[i])
// and exp2_steps[j] = 2^(j / 256), each to the nearest double, worked out
// with the 64-bit significands of long double.
alignas(64) constexpr double reciprocal_centres[256] = {
    0x1.ff008p-1, 0x1.fd048p-1, 0x1.fb0c6p-1, 0x1.f9183p-1,
    0x1.f727dp-1, 0x1.f53b4p-1, 0x1.f3527p-1, 0x1.f16d5p-1,
    0x1.ef8bep-1, 0x1.edae1p-1, 0x1.ebd3dp-1, 0x1.e9fd2p-1,
    0x1.e829fp-1, 0x1.e65a4p-1, 0x1.e48dfp-1, 0x1.e2c51p-1,
    0x1.e0ff8p-1, 0x1.df3d5p-1, 0x1.dd7e6p-1, 0x1.dbc2bp-1,
    0x1.da0a3p-1, 0x1.d854ep-1, 0x1.d6a2bp-1, 0x1.d4f3ap-1,
    0x1.d347ap-1, 0x1.d19ebp-1, 0x1.cff8cp-1, 0x1.ce55dp-1,
    0x1.ccb5cp-1, 0x1.cb18bp-1, 0x1.c97e7p-1, 0x1.c7e71p-1,
    0x1.c6528p-1, 0x1.c4c0cp-1, 0x1.c331dp-1, 0x1.c1a59p-1,
    0x1.c01cp-1, 0x1.be952p-1, 0x1.bd10fp-1, 0x1.bb8f6p-1,
    0x1.ba106p-1, 0x1.b894p-1, 0x1.b71a3p-1, 0x1.b5a2dp-1,
    0x1.b42ep-1, 0x1.b2bbap-1, 0x1.b14bcp-1, 0x1.afde4p-1,
    0x1.ae733p-1, 0x1.ad0a8p-1, 0x1.aba42p-1, 0x1.aa402p-1,
    0x1.a8de6p-1, 0x1.a77efp-1, 0x1.a621dp-1, 0x1.a4c6ep-1,
    0x1.a36e3p-1, 0x1.a217bp-1, 0x1.a0c36p-1, 0x1.9f713p-1,
    0x1.9e213p-1, 0x1.9cd34p-1, 0x1.9b877p-1, 0x1.9a3dbp-1,
    0x1.98f6p-1, 0x1.97b06p-1, 0x1.966ccp-1, 0x1.952b2p-1,
    0x1.93eb8p-1, 0x1.92addp-1, 0x1.91721p-1, 0x1.90384p-1,
    0x1.8f006p-1, 0x1.8dca6p-1, 0x1.8c964p-1, 0x1.8b64p-1,
    0x1.8a339p-1, 0x1.8905p-1, 0x1.87d83p-1, 0x1.86ad3p-1,
    0x1.8584p-1, 0x1.845c9p-1, 0x1.8336dp-1, 0x1.8212ep-1,
    0x1.80f09p-1, 0x1.7fdp-1, 0x1.7eb12p-1, 0x1.7d93fp-1,
    0x1.7c786p-1, 0x1.7b5e8p-1, 0x1.7a463p-1, 0x1.792f8p-1,
    0x1.781a7p-1, 0x1.7706fp-1, 0x1.75f51p-1, 0x1.74e4bp-1,
    0x1.73d5ep-1, 0x1.72c8ap-1, 0x1.71bcdp-1, 0x1.70b29p-1,
    0x1.6fa9dp-1, 0x1.6ea29p-1, 0x1.6d9ccp-1, 0x1.6c986p-1,
    0x1.6b958p-1, 0x1.6a94p-1, 0x1.6993fp-1, 0x1.68955p-1,
    0x1.67981p-1, 0x1.669c3p-1, 0x1.65a1bp-1, 0x1.64a89p-1,
    0x1.63b0dp-1, 0x1.62ba6p-1, 0x1.61c54p-1, 0x1.60d18p-1,
    0x1.5fdfp-1, 0x1.5eeddp-1, 0x1.5dfdfp-1, 0x1.5d0f5p-1,
    0x1.5c22p-1, 0x1.5b35fp-1, 0x1.5a4b1p-1, 0x1.59618p-1,
    0x1.58792p-1, 0x1.5791fp-1, 0x1.56acp-1, 0x1.55c74p-1,
    0x1.54e3bp-1, 0x1.54015p-1, 0x1.53202p-1, 0x1.52401p-1,
    0x1.51613p-1, 0x1.50837p-1, 0x1.4fa6dp-1, 0x1.4ecb6p-1,
    0x1.4df1p-1, 0x1.4d17cp-1, 0x1.4c3fap-1, 0x1.4b689p-1,
    0x1.4a929p-1, 0x1.49bdbp-1, 0x1.48e9dp-1, 0x1.48171p-1,
    0x1.47456p-1, 0x1.4674bp-1, 0x1.45a51p-1, 0x1.44d67p-1,
    0x1.4408ep-1, 0x1.433c5p-1, 0x1.4270cp-1, 0x1.41a63p-1,
    0x1.40dc9p-1, 0x1.4014p-1, 0x1.3f4c6p-1, 0x1.3e85cp-1,
    0x1.3dc01p-1, 0x1.3cfb6p-1, 0x1.3c379p-1, 0x1.3b74cp-1,
    0x1.3ab2ep-1, 0x1.39f1ep-1, 0x1.3931ep-1, 0x1.3872cp-1,
    0x1.37b48p-1, 0x1.36f73p-1, 0x1.363acp-1, 0x1.357f4p-1,
    0x1.34c4ap-1, 0x1.340adp-1, 0x1.3351fp-1, 0x1.3299ep-1,
    0x1.31e2cp-1, 0x1.312c6p-1, 0x1.3076fp-1, 0x1.2fc25p-1,
    0x1.2f0e8p-1, 0x1.2e5b9p-1, 0x1.2da96p-1, 0x1.2cf81p-1,
    0x1.2c479p-1, 0x1.2b97ep-1, 0x1.2ae8fp-1, 0x1.2a3adp-1,
    0x1.298d8p-1, 0x1.28e1p-1, 0x1.28354p-1, 0x1.278a4p-1,
    0x1.26e01p-1, 0x1.26369p-1, 0x1.258dep-1, 0x1.24e6p-1,
    0x1.243edp-1, 0x1.23986p-1, 0x1.22f2ap-1, 0x1.224dbp-1,
    0x1.21a97p-1, 0x1.2105fp-1, 0x1.20632p-1, 0x1.1fc11p-1,
    0x1.1f1fbp-1, 0x1.1e7fp-1, 0x1.1ddf1p-1, 0x1.1d3fdp-1,
    0x1.1ca13p-1, 0x1.1c035p-1, 0x1.1b662p-1, 0x1.1ac9ap-1,
    0x1.1a2dcp-1, 0x1.19929p-1, 0x1.18f81p-1, 0x1.185e3p-1,
    0x1.17c5p-1, 0x1.172c7p-1, 0x1.16949p-1, 0x1.15fd5p-1,
    0x1.1566bp-1, 0x1.14d0bp-1, 0x1.143b6p-1, 0x1.13a6ap-1,
    0x1.13129p-1, 0x1.127f1p-1, 0x1.11ec3p-1, 0x1.1159fp-1,
    0x1.10c85p-1, 0x1.10375p-1, 0x1.0fa6ep-1, 0x1.0f171p-1,
    0x1.0e87dp-1, 0x1.0df92p-1, 0x1.0d6b1p-1, 0x1.0cddap-1,
    0x1.0c50bp-1, 0x1.0bc46p-1, 0x1.0b38ap-1, 0x1.0aad7p-1,
    0x1.0a22dp-1, 0x1.0998cp-1, 0x1.090f4p-1, 0x1.08865p-1,
    0x1.07fdfp-1, 0x1.07762p-1, 0x1.06eedp-1, 0x1.06681p-1,
    0x1.05e1dp-1, 0x1.055c2p-1, 0x1.04d7p-1, 0x1.04526p-1,
    0x1.03ce4p-1, 0x1.034abp-1, 0x1.02c7ap-1, 0x1.02452p-1,
    0x1.01c31p-1, 0x1.01419p-1, 0x1.00c09p-1, 0x1.00401p-1,
};

// Shares its index i with reciprocal_centres and is computed from the rounded entries there, not
// from the ideal reciprocals. The rounding of c thus cancels out between r and this term; changing
// one table without the other breaks the result.
alignas(64) constexpr double scaled_log2_centres[256] = {
    0x1.ec3427bdaf3cbp-10, 0x1.706c6e15a84e9p-8, 0x1.326f9cb553765p-7, 0x1.ac2cf3d9da86ep-7,
    0x1.12ba142184f6cp-6, 0x1.4f21b25a6c727p-6, 0x1.8b4e61d310a82p-6, 0x1.c741362632a61p-6,
    0x1.017ca623cc5fdp-5, 0x1.1f3bdf6cfa86bp-5, 0x1.3cded77739a97p-5, 0x1.5a65209c06ae1p-5,
    0x1.77cf4ef6a7103p-5, 0x1.951cf68b4efap-5, 0x1.b24fb35d1ca19p-5, 0x1.cf6618c50ebfcp-5,
    0x1.ec61c85803e5bp-5, 0x1.04a0aa9f85853p-4, 0x1.13033354b92c5p-4, 0x1.21584c5a344eap-4,
    0x1.2fa0488199999p-4, 0x1.3ddaf6c04276ap-4, 0x1.4c08abc6eaef8p-4, 0x1.5a293775a3e7bp-4,
    0x1.683cf0602787cp-4, 0x1.7643a75511689p-4, 0x1.843db4cedb295p-4, 0x1.922aea8e5ca62p-4,
    0x1.a00c2bdab9b0cp-4, 0x1.ade03a21283f7p-4, 0x1.bba883f4231bfp-4, 0x1.c96454213bd6bp-4,
    0x1.d71408ec67bb1p-4, 0x1.e4b777020f567p-4, 0x1.f24e72d555ae1p-4, 0x1.ffd9e921e14a8p-4,
    0x1.06acd866d45b9p-3, 0x1.0d66d043d7994p-3, 0x1.141ac764609a2p-3, 0x1.1ac8f000b28afp-3,
    0x1.21717d2d08632p-3, 0x1.281413b66727bp-3, 0x1.2eb0e6f88661fp-3, 0x1.354873390f928p-3,
    0x1.3bda1567494ecp-3, 0x1.42664a8d9113ap-3, 0x1.48ecb73989a4cp-3, 0x1.4f6dd9f453d25p-3,
    0x1.55e9575975343p-3, 0x1.5c5f65f3a14d9p-3, 0x1.62d03d2ccf05fp-3, 0x1.693b815b4907ap-3,
    0x1.6fa1b46e26293p-3, 0x1.76027acc9b727p-3, 0x1.7c5dc283ff385p-3, 0x1.82b40f6bf8d49p-3,
    0x1.890505aade965p-3, 0x1.8f50df31e37e6p-3, 0x1.95978b2b0bd29p-3, 0x1.9bd9449220c54p-3,
    0x1.a215aefd32c7cp-3, 0x1.a84d521c6474ap-3, 0x1.ae7fd19b914ddp-3, 0x1.b4ad69d604275p-3,
    0x1.bad60aefdba33p-3, 0x1.c0f9a4fa2c55cp-3, 0x1.c7187588a6c3p-3, 0x1.cd326d3fc277fp-3,
    0x1.d3477cb1a01f5p-3, 0x1.d957e2ac6da63p-3, 0x1.df6390570c4fep-3, 0x1.e56a76c6b099dp-3,
    0x1.eb6c86ff19769p-3, 0x1.f16a01374af8dp-3, 0x1.f762d7097e27fp-3, 0x1.fd56f9ff1794ep-3,
    0x1.01a355c7101cep-2, 0x1.0498c6ce6ac38p-2, 0x1.078c193a1a035p-2, 0x1.0a7d1e0be576fp-2,
    0x1.0d6bce3c4a778p-2, 0x1.10584b548bba2p-2, 0x1.1342b7515a976p-2, 0x1.162aba2062b19p-2,
    0x1.1910c77a4b4f9p-2, 0x1.1bf4871eef3fbp-2, 0x1.1ed61b682041cp-2, 0x1.21b57dd235f4dp-2,
    0x1.2492d14278b16p-2, 0x1.276de5f45ae09p-2, 0x1.2a4708aa4b333p-2, 0x1.2d1e09b0869aep-2,
    0x1.2ff2e2bc8d66ep-2, 0x1.32c5b7872fe38p-2, 0x1.359657ebe0ae9p-2, 0x1.3865121b592f1p-2,
    0x1.3b31b6029ee8dp-2, 0x1.3dfc3d92549e8p-2, 0x1.40c4f7fcd770ap-2, 0x1.438b8a5907c27p-2,
    0x1.46501966232c7p-2, 0x1.49129f57e8c6dp-2, 0x1.4bd3417b3300ep-2, 0x1.4e91fa53eb16dp-2,
    0x1.514e9903234b2p-2, 0x1.54096e9bb33c2p-2, 0x1.56c24a51a8a42p-2, 0x1.597926914c822p-2,
    0x1.5c2e29992af6cp-2, 0x1.5ee14e268106p-2, 0x1.61928ef0ed399p-2, 0x1.6441e6aa7f04bp-2,
    0x1.66ef4fffc694cp-2, 0x1.699af209dc4a5p-2, 0x1.6c44c7c6e004fp-2, 0x1.6eec9f8010bc7p-2,
    0x1.7192cd694a231p-2, 0x1.74371fe01db29p-2, 0x1.76d991cdb8dafp-2, 0x1.797a4b40eb4d5p-2,
    0x1.7c191a2b9a1fbp-2, 0x1.7eb626d022ef7p-2, 0x1.815199e71e29ap-2, 0x1.83eb13adbc765p-2,
    0x1.8682ea78c4fd2p-2, 0x1.891919c796c45p-2, 0x1.8bad6f128e438p-2, 0x1.8e401394514a5p-2,
    0x1.90d102be3231fp-2, 0x1.936037fced4b5p-2, 0x1.95edaeb8b527bp-2, 0x1.987990f17cc6p-2,
    0x1.9b03aba7de91ep-2, 0x1.9d8c29108b668p-2, 0x1.a01304de661efp-2, 0x1.a2980ba897c93p-2,
    0x1.a51b9729793c4p-2, 0x1.a79d740e8209ep-2, 0x1.aa1d9df99b05ep-2, 0x1.ac9c401b1ee43p-2,
    0x1.af1956691bdeep-2, 0x1.b194ad0566e13p-2, 0x1.b40e9f5f88bc2p-2, 0x1.b686c9a262839p-2,
    0x1.b8fd578435269p-2, 0x1.bb7275328788ap-2, 0x1.bde5ee7ded35fp-2, 0x1.c057efc9d7203p-2,
    0x1.c2c844a1a9ec5p-2, 0x1.c537199ee73cep-2, 0x1.c7a46aed39892p-2, 0x1.ca1034b4a043p-2,
    0x1.cc7aa43c5d60cp-2, 0x1.cee3537e36d7bp-2, 0x1.d14aa0fbf5fd9p-2, 0x1.d3b057ac633afp-2,
    0x1.d614a543bea88p-2, 0x1.d877547447421p-2, 0x1.dad8c50496715p-2, 0x1.dd388fc473281p-2,
    0x1.df96e2d5a5e8bp-2, 0x1.e1f3ecd1ce947p-2, 0x1.e44f45c5f6394p-2, 0x1.e6a94e9bffb18p-2,
    0x1.e902040818f59p-2, 0x1.eb593008095a6p-2, 0x1.edaf01bf3c42p-2, 0x1.f00342e7917c4p-2,
    0x1.f25622dbc9a9fp-2, 0x1.f4a7d16eba5bfp-2, 0x1.f6f7e503d9eb3p-2, 0x1.f946c0b5145a7p-2,
    0x1.fb93fa64ad144p-2, 0x1.fde0294b4f6c3p-2, 0x1.001557af1a213p-1, 0x1.0139f850e667ap-1,
    0x1.025df50112ce9p-1, 0x1.03813221dc5a7p-1, 0x1.04a3e23bc17ep-1, 0x1.05c5cf8c6bf5p-1,
    0x1.06e7129698de6p-1, 0x1.0807a9c948f4fp-1, 0x1.0927adf175a4dp-1, 0x1.0a47033adbe2cp-1,
    0x1.0b65a8106c543p-1, 0x1.0c839adbc3d2dp-1, 0x1.0da0f4a21a955p-1, 0x1.0ebdb3f89e3e2p-1,
    0x1.0fd9bcb779ec5p-1, 0x1.10f542d951e88p-1, 0x1.12100f68a646dp-1, 0x1.132a20c759681p-1,
    0x1.1443ab48a9d12p-1, 0x1.155c929fab915p-1, 0x1.1674f070d44c6p-1, 0x1.178c8d267dff2p-1,
    0x1.18a39d8a31894p-1, 0x1.19ba050c964e8p-1, 0x1.1acfdd8aec5dep-1, 0x1.1be50a54b52bep-1,
    0x1.1cf9a563a6109p-1, 0x1.1e0dad6a0453fp-1, 0x1.1f210585abcd9p-1, 0x1.2033c7db1588bp-1,
    0x1.21460ecb30b5ep-1, 0x1.2257a1af062d5p-1, 0x1.23689ad5e8ec1p-1, 0x1.2478f8eb69be8p-1,
    0x1.2588d689a8e9bp-1, 0x1.26981689344cfp-1, 0x1.27a6b792632bap-1, 0x1.28b4d46a544f5p-1,
    0x1.29c24fb839b38p-1, 0x1.2acf445de742bp-1, 0x1.2bdb94e1b298ap-1, 0x1.2ce75c422dbffp-1,
    0x1.2df2994fac32p-1, 0x1.2efd4ad980c9cp-1, 0x1.30075324631b1p-1, 0x1.3110ea017d83dp-1,
    0x1.3219d51a8f032p-1, 0x1.33224c7c6500cp-1, 0x1.342a32586c402p-1, 0x1.353185781e87p-1,
    0x1.363844a4038a3p-1, 0x1.373e6ea3b32fp-1, 0x1.38441f429f23p-1, 0x1.3949386087817p-1,
    0x1.3a4dd5e5d228ep-1, 0x1.3b51f6c49aa9ap-1, 0x1.3c557cabb72f1p-1, 0x1.3d58665d4771ap-1,
    0x1.3e5aed5cdb38ep-1, 0x1.3f5cd5e61203bp-1, 0x1.405e3c385d8e6p-1, 0x1.415f1f408e708p-1,
    0x1.425f7dea99f59p-1, 0x1.435f57219bd34p-1, 0x1.445ea9cfd7e8p-1, 0x1.455d74debc036p-1,
    0x1.465bb736e1b74p-1, 0x1.47596fc010324p-1, 0x1.4856bb5c5d052p-1, 0x1.49537b159a2eep-1,
    0x1.4a4fcbeb0ba7p-1, 0x1.4b4b8ec61e937p-1, 0x1.4c46c28a9593dp-1, 0x1.4d418463867e8p-1,
    0x1.4e3bd36154d64p-1, 0x1.4f35902cb77a8p-1, 0x1.502ed81ca44fcp-1, 0x1.51278bb980d9fp-1,
    0x1.521fe70ca18ffp-1, 0x1.5317ac07d48b1p-1, 0x1.540ef83ca4db9p-1, 0x1.5505cab62f381p-1,
};

// Holds the fractional part of the power of two only, from 1 up to just below 2; whole powers go
// into the exponent field at the end. Entry 128, for example, is the square root of 2.
alignas(64) constexpr double exp2_steps[256] = {
    0x1p+0, 0x1.00b1afa5abcbfp+0, 0x1.0163da9fb3335p+0, 0x1.02168143b0281p+0,
    0x1.02c9a3e778061p+0, 0x1.037d42e11bbccp+0, 0x1.04315e86e7f85p+0, 0x1.04e5f72f654b1p+0,
    0x1.059b0d3158574p+0, 0x1.0650a0e3c1f89p+0, 0x1.0706b29ddf6dep+0, 0x1.07bd42b72a836p+0,
    0x1.0874518759bc8p+0, 0x1.092bdf66607ep+0, 0x1.09e3ecac6f383p+0, 0x1.0a9c79b1f3919p+0,
    0x1.0b5586cf9890fp+0, 0x1.0c0f145e46c85p+0, 0x1.0cc922b7247f7p+0, 0x1.0d83b23395decp+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.0efa55fdfa9c5p+0, 0x1.0fb66affed31bp+0, 0x1.1073028d7233ep+0,
    0x1.11301d0125b51p+0, 0x1.11edbab5e2ab6p+0, 0x1.12abdc06c31ccp+0, 0x1.136a814f204abp+0,
    0x1.1429aaea92dep+0, 0x1.14e95934f312ep+0, 0x1.15a98c8a58e51p+0, 0x1.166a45471c3c2p+0,
    0x1.172b83c7d517bp+0, 0x1.17ed48695bbcp+0, 0x1.18af9388c8deap+0, 0x1.1972658375d2fp+0,
    0x1.1a35beb6fcb75p+0, 0x1.1af99f8138a1cp+0, 0x1.1bbe084045cd4p+0, 0x1.1c82f95281c6bp+0,
    0x1.1d4873168b9aap+0, 0x1.1e0e75eb44027p+0, 0x1.1ed5022fcd91dp+0, 0x1.1f9c18438ce4dp+0,
    0x1.2063b88628cd6p+0, 0x1.212be3578a819p+0, 0x1.21f49917ddc96p+0, 0x1.22bdda27912d1p+0,
    0x1.2387a6e756238p+0, 0x1.2451ffb82140ap+0, 0x1.251ce4fb2a63fp+0, 0x1.25e85711ece75p+0,
    0x1.26b4565e27cddp+0, 0x1.2780e341ddf29p+0, 0x1.284dfe1f56381p+0, 0x1.291ba7591bb7p+0,
    0x1.29e9df51fdee1p+0, 0x1.2ab8a66d10f13p+0, 0x1.2b87fd0dad99p+0, 0x1.2c57e39771b2fp+0,
    0x1.2d285a6e4030bp+0, 0x1.2df961f641589p+0, 0x1.2ecafa93e2f56p+0, 0x1.2f9d24abd886bp+0,
    0x1.306fe0a31b715p+0, 0x1.31432edeeb2fdp+0, 0x1.32170fc4cd831p+0, 0x1.32eb83ba8ea32p+0,
    0x1.33c08b26416ffp+0, 0x1.3496266e3fa2dp+0, 0x1.356c55f929ff1p+0, 0x1.36431a2de883bp+0,
    0x1.371a7373aa9cbp+0, 0x1.37f26231e754ap+0, 0x1.38cae6d05d866p+0, 0x1.39a401b7140efp+0,
    0x1.3a7db34e59ff7p+0, 0x1.3b57fbfec6cf4p+0, 0x1.3c32dc313a8e5p+0, 0x1.3d0e544ede173p+0,
    0x1.3dea64c123422p+0, 0x1.3ec70df1c5175p+0, 0x1.3fa4504ac801cp+0, 0x1.40822c367a024p+0,
    0x1.4160a21f72e2ap+0, 0x1.423fb2709468ap+0, 0x1.431f5d950a897p+0, 0x1.43ffa3f84b9d4p+0,
    0x1.44e086061892dp+0, 0x1.45c2042a7d232p+0, 0x1.46a41ed1d0057p+0, 0x1.4786d668b3237p+0,
    0x1.486a2b5c13cdp+0, 0x1.494e1e192aed2p+0, 0x1.4a32af0d7d3dep+0, 0x1.4b17dea6db7d7p+0,
    0x1.4bfdad5362a27p+0, 0x1.4ce41b817c114p+0, 0x1.4dcb299fddd0dp+0, 0x1.4eb2d81d8abffp+0,
    0x1.4f9b2769d2ca7p+0, 0x1.508417f4531eep+0, 0x1.516daa2cf6642p+0, 0x1.5257de83f4eefp+0,
    0x1.5342b569d4f82p+0, 0x1.542e2f4f6ad27p+0, 0x1.551a4ca5d920fp+0, 0x1.56070dde910d2p+0,
    0x1.56f4736b527dap+0, 0x1.57e27dbe2c4cfp+0, 0x1.58d12d497c7fdp+0, 0x1.59c0827ff07ccp+0,
    0x1.5ab07dd485429p+0, 0x1.5ba11fba87a03p+0, 0x1.5c9268a5946b7p+0, 0x1.5d84590998b93p+0,
    0x1.5e76f15ad2148p+0, 0x1.5f6a320dceb71p+0, 0x1.605e1b976dc09p+0, 0x1.6152ae6cdf6f4p+0,
    0x1.6247eb03a5585p+0, 0x1.633dd1d1929fdp+0, 0x1.6434634ccc32p+0, 0x1.652b9febc8fb7p+0,
    0x1.6623882552225p+0, 0x1.671c1c70833f6p+0, 0x1.68155d44ca973p+0, 0x1.690f4b19e9538p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6b052fa75173ep+0, 0x1.6c012750bdabfp+0, 0x1.6cfdcddd47645p+0,
    0x1.6dfb23c651a2fp+0, 0x1.6ef9298593ae5p+0, 0x1.6ff7df9519484p+0, 0x1.70f7466f42e87p+0,
    0x1.71f75e8ec5f74p+0, 0x1.72f8286ead08ap+0, 0x1.73f9a48a58174p+0, 0x1.74fbd35d7cbfdp+0,
    0x1.75feb564267c9p+0, 0x1.77024b1ab6e09p+0, 0x1.780694fde5d3fp+0, 0x1.790b938ac1cf6p+0,
    0x1.7a11473eb0187p+0, 0x1.7b17b0976cfdbp+0, 0x1.7c1ed0130c132p+0, 0x1.7d26a62ff86fp+0,
    0x1.7e2f336cf4e62p+0, 0x1.7f3878491c491p+0, 0x1.80427543e1a12p+0, 0x1.814d2add106d9p+0,
    0x1.82589994cce13p+0, 0x1.8364c1eb941f7p+0, 0x1.8471a4623c7adp+0, 0x1.857f4179f5b21p+0,
    0x1.868d99b4492edp+0, 0x1.879cad931a436p+0, 0x1.88ac7d98a6699p+0, 0x1.89bd0a478580fp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8be05bad61778p+0, 0x1.8cf3216b5448cp+0, 0x1.8e06a5e0866d9p+0,
    0x1.8f1ae99157736p+0, 0x1.902fed0282c8ap+0, 0x1.9145b0b91ffc6p+0, 0x1.925c353aa2fe2p+0,
    0x1.93737b0cdc5e5p+0, 0x1.948b82b5f98e5p+0, 0x1.95a44cbc8520fp+0, 0x1.96bdd9a7670b3p+0,
    0x1.97d829fde4e5p+0, 0x1.98f33e47a22a2p+0, 0x1.9a0f170ca07bap+0, 0x1.9b2bb4d53fe0dp+0,
    0x1.9c49182a3f09p+0, 0x1.9d674194bb8d5p+0, 0x1.9e86319e32323p+0, 0x1.9fa5e8d07f29ep+0,
    0x1.a0c667b5de565p+0, 0x1.a1e7aed8eb8bbp+0, 0x1.a309bec4a2d33p+0, 0x1.a42c980460ad8p+0,
    0x1.a5503b23e255dp+0, 0x1.a674a8af46052p+0, 0x1.a799e1330b358p+0, 0x1.a8bfe53c12e59p+0,
    0x1.a9e6b5579fdbfp+0, 0x1.ab0e521356ebap+0, 0x1.ac36bbfd3f37ap+0, 0x1.ad5ff3a3c2774p+0,
    0x1.ae89f995ad3adp+0, 0x1.afb4ce622f2ffp+0, 0x1.b0e07298db666p+0, 0x1.b20ce6c9a8952p+0,
    0x1.b33a2b84f15fbp+0, 0x1.b468415b749b1p+0, 0x1.b59728de5593ap+0, 0x1.b6c6e29f1c52ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.b928cf22749e4p+0, 0x1.ba5b030a1064ap+0, 0x1.bb8e0b79a6f1fp+0,
    0x1.bcc1e904bc1d2p+0, 0x1.bdf69c3f3a207p+0, 0x1.bf2c25bd71e09p+0, 0x1.c06286141b33dp+0,
    0x1.c199bdd85529cp+0, 0x1.c2d1cd9fa652cp+0, 0x1.c40ab5fffd07ap+0, 0x1.c544778fafb22p+0,
    0x1.c67f12e57d14bp+0, 0x1.c7ba88988c933p+0, 0x1.c8f6d9406e7b5p+0, 0x1.ca3405751c4dbp+0,
    0x1.cb720dcef9069p+0, 0x1.ccb0f2e6d1675p+0, 0x1.cdf0b555dc3fap+0, 0x1.cf3155b5bab74p+0,
    0x1.d072d4a07897cp+0, 0x1.d1b532b08c968p+0, 0x1.d2f87080d89f2p+0, 0x1.d43c8eacaa1d6p+0,
    0x1.d5818dcfba487p+0, 0x1.d6c76e862e6d3p+0, 0x1.d80e316c98398p+0, 0x1.d955d71ff6075p+0,
    0x1.da9e603db3285p+0, 0x1.dbe7cd63a8315p+0, 0x1.dd321f301b46p+0, 0x1.de7d5641c0658p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e11676b197d17p+0, 0x1.e264614f5a129p+0, 0x1.e3b333b16ee12p+0,
    0x1.e502ee78b3ff6p+0, 0x1.e653924676d76p+0, 0x1.e7a51fbc74c83p+0, 0x1.e8f7977cdb74p+0,
    0x1.ea4afa2a490dap+0, 0x1.eb9f4867cca6ep+0, 0x1.ecf482d8e67f1p+0, 0x1.ee4aaa218851p+0,
    0x1.efa1bee615a27p+0, 0x1.f0f9c1cb6412ap+0, 0x1.f252b376bba97p+0, 0x1.f3ac948dd7274p+0,
    0x1.f50765b6e454p+0, 0x1.f6632798844f8p+0, 0x1.f7bfdad9cbe14p+0, 0x1.f91d802243c89p+0,
    0x1.fa7c1819e90d8p+0, 0x1.fbdba3692d514p+0, 0x1.fd3c22b8f71f1p+0, 0x1.fe9d96b2a23d9p+0,
};

// Taylor coefficients: e log2(1 + r) = sum (-1)^(n+1) e r^n / (n ln 2), and
// 2^s - 1 = sum (s ln 2)^n / n!.
constexpr double log_c1 = 0x1.ecafa5d3c9cc8p-1, log_c2 = -0x1.ecafa5d3c9cc8p-2, log_c3 = 0x1.48751937dbddbp-2,
                 log_c4 = -0x1.ecafa5d3c9cc8p-3, log_c5 = 0x1.8a261e4307d6dp-3;
// The second series is taken in u = 256 s, with its coefficients divided
// by powers of 256: the same roundings, one multiplication fewer.
constexpr double exp_b1 = 0x1.62e42fefa39efp-1 * 0x1p-8, exp_b2 = 0x1.ebfbdff82c58fp-3 * 0x1p-16,
                 exp_b3 = 0x1.c6b08d704a0cp-5 * 0x1p-24, exp_b4 = 0x1.3b2ab6fba4e77p-7 * 0x1p-32;

// Added and taken away again, rounds a double below 2^51 to the nearest
// integer, which then sits in the low bits of the sum.
constexpr double round_shift = 0x1.8p52;
// Between 2^52 and 2^53 neighbouring doubles are 1 apart, so round_shift + n has the bit pattern
// of round_shift plus n, and subtracting this constant leaves n as a signed integer. The factor
// 1.5 puts the start mid-range, so a negative n stays in it too: for n = -3 the pattern is lower
// by 3. It rests on rounding to nearest and on the compiler not cancelling the addition against
// the subtraction.
constexpr std::int64_t round_shift_bits = std::bit_cast<std::int64_t>(round_shift);

// Both limits are excluded themselves. Read as integers, positive floats sort in the order of
// their values, so two integer comparisons pick out exactly the exponent fields 1 to 254.
constexpr std::int32_t positive_normal_low = 0x007FFFFF;   // above the subnormals and zeros
constexpr std::int32_t positive_normal_high = 0x7F800000;  // below infinity and NaN
// A double has 29 more fraction bits than a float (52 against 23). Those low bits tell where y
// lies between two neighbouring floats: 0 is a float itself, 2^28 is halfway.
constexpr std::int64_t float_midpoint = std::int64_t{1} << 28;
constexpr std::int64_t float_round_bits = (std::int64_t{1} << 29) - 1;
// Counted in units in the last place of y. A smaller guard would save calls of std::pow, but it
// must stay above the combined error of under 7 units, or a result could round to the neighbouring
// float.
constexpr std::int64_t midpoint_guard = 1 << 9;

// Works in double and rounds to float once, as the approximation does. Zero, subnormals, infinity,
// NaN and negative values get their results here: 0 gives 0, infinity gives infinity, and a
// negative finite number gives NaN because the exponent is no integer.
float call_pow(float x) { return static_cast<float>(std::pow(static_cast<double>(x), manning_exponent)); }

// The comparison is signed on purpose: a float with its sign bit set becomes a negative integer
// and fails the first test, so negative numbers and -0 need no test of their own.
bool is_positive_normal(float x) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(x);
  return bits > positive_normal_low && bits < positive_normal_high;
}

// Looks only at the low 29 bits, so it works at any magnitude of y. Low bits of 2^28 + 100 give a
// distance of 100 and are near; low bits of 0, a y that is a float already, give -2^28 and are
// not. The ends, -512 and 512, count as near.
bool is_near_midpoint(double y) {
  const std::int64_t distance = (std::bit_cast<std::int64_t>(y) & float_round_bits) - float_midpoint;
  return distance >= -midpoint_guard && distance <= midpoint_guard;
}

// A table's four entries by four loads: on the processors measured, faster
// than the gather instructions.
__attribute__((target("avx2"))) inline __m256d gather(const double* table, __m128i index) {
  // The aligned store needs this alignment; the indices then go through memory to ordinary loads.
  alignas(16) std::int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
  // setr takes its arguments from the lowest lane up, so lane l holds the entry of index l.
  return _mm256_setr_pd(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
}
// For the 64-bit lanes of J; the form above serves the 32-bit i. Neither checks its range, so the
// caller masks the indices to 0 to 255 first.
__attribute__((target("avx2"))) inline __m256d gather(const double* table, __m256i index) {
  alignas(32) std::int64_t at[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  return _mm256_setr_pd(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
}

}  // namespace

// Needs a positive normal x and returns the power in double, not yet rounded, since the midpoint
// test needs the low bits. Traced for x = 10 = 2^3 * 1.25, with e about 0.667: i = 64, r =
// -0.00156, t = 2.001, so N = 2 and f = 0.001; z = 0.001 + 0.21623 - 0.00150 = 0.21573; 256 z =
// 55.23, so J = 55 and u = 0.23; E = 1.16058, y = 1.1613, and times 2^2 that is 4.645.
double approximate_manning_power(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  // Bits 15 to 22 are the top 8 of the 23 fraction bits: m = 1.25 has the fraction 0.25, so i =
  // 0.25 * 256 = 64.
  const std::uint32_t i = (bits >> 15) & 255;
  // The sign bit is 0 for a positive x, so the shift leaves just the biased exponent, 1 to 254,
  // and k runs from -126 to 127.
  const double k = static_cast<double>(static_cast<std::int32_t>(bits >> 23) - 127);
  // Putting in the exponent field of 1.0 keeps the fraction and scales x into 1 <= m < 2.
  const double m = static_cast<double>(std::bit_cast<float>((bits & 0x007FFFFF) | 0x3F800000));

  // Multiplying by a tabulated reciprocal replaces a division and leaves r small enough for a
  // series of five terms.
  const double r = m * reciprocal_centres[i] - 1.0;
  const double r2 = r * r;
  // Terms are grouped in pairs, so that they can be computed side by side. The vector forms group
  // them alike; another grouping would round differently and could change the last bits of y.
  const double p = r * ((log_c1 + log_c2 * r) + r2 * ((log_c3 + log_c4 * r) + r2 * log_c5));

  const double t = k * manning_exponent;
  const double t_shifted = t + round_shift;
  // Reads the integer from the low bits of the sum: for t = 2.001 the sum holds 2 above
  // round_shift, so N = 2.
  const std::int64_t N = std::bit_cast<std::int64_t>(t_shifted) - round_shift_bits;
  // Taking round_shift away again gives N as a double without a conversion from integer; f keeps
  // the sign of the remainder, so t = 2.7 gives N = 3 and f = -0.3.
  const double f = t - (t_shifted - round_shift);
  // The small p is added last, in the order the error bound in step 4 counts on.
  const double z = (f + scaled_log2_centres[i]) + p;

  const double w = z * 256.0;
  const double w_shifted = w + round_shift;
  const std::int64_t J = std::bit_cast<std::int64_t>(w_shifted) - round_shift_bits;
  // What is left after the nearest table step, between -1/2 and 1/2 in units of 1/256. This is the
  // argument that exp_b1 to exp_b4 are scaled for.
  const double u = w - (w_shifted - round_shift);
  const double u2 = u * u;
  const double q = u * ((exp_b1 + exp_b2 * u) + u2 * (exp_b3 + exp_b4 * u));
  // The mask gives J mod 256 for a negative J too: -1 becomes 255, and the exponent below is then
  // one lower, so that 2^(255/256) / 2 = 2^(-1/256).
  const double E = exp2_steps[J & 255];
  // Adding the small correction E q to E rounds the large part once only; forming 1 + q first
  // would bring in one more rounding of full size.
  const double y = E + E * q;

  // J lies between -128 and 299: floor(J / 256) = (J + 256) / 256 - 1.
  const std::int64_t exponent = N + ((J + 256) >> 8) - 1 + 1023;
  // Builds the power of two by writing its exponent field directly. The field stays far inside 1
  // to 2046, so the factor is a normal double and the product only changes the exponent of y. For
  // x = 10: 2 + 1 - 1 + 1023 = 1025, which is 2^2.
  return y * std::bit_cast<double>(static_cast<std::uint64_t>(exponent) << 52);
}

// Returns how many elements went to std::pow, a measure of work and not an error. A count of 0 or
// less touches neither array and returns 0. This form also sets the arithmetic the vector forms
// must match.
int raise_to_manning_exponent_scalar(const float* x, float* out, int count) {
  int fallbacks = 0;
  for (int i = 0; i < count; ++i) {
    const bool normal = is_positive_normal(x[i]);
    // The approximation takes positive normals only; the 0.0 is a filler that is never tested or
    // stored, because !normal decides first in the condition below.
    const double y = normal ? approximate_manning_power(x[i]) : 0.0;
    if (!normal || is_near_midpoint(y)) {
      out[i] = call_pow(x[i]);
      ++fallbacks;
    } else {
      // No float midpoint lies between y and the library's power here, so both round to the same
      // float.
      out[i] = static_cast<float>(y);
    }
  }
  return fallbacks;
}

// The same steps, four lanes at a time, in intrinsics only: these functions
// alone are compiled for AVX2, and run only where the processor has it.
// Lanes outside the positive normals go through the same steps harmlessly
// (every table index is masked) and are then sent to std::pow.
__attribute__((target("avx2"), always_inline)) inline __m256d approximate_four(__m128i bits, int& to_pow) {
  // to_pow returns one bit for each lane whose value must not be used; the caller has to replace
  // those lanes with call_pow. The constants are spread over all lanes so that each step below
  // matches a line of approximate_manning_power.
  const __m256d shift = _mm256_set1_pd(round_shift);
  const __m256i shift_bits = _mm256_set1_epi64x(round_shift_bits);
  // Signed comparisons, as in is_positive_normal: lanes with the sign bit set fail the first one.
  // A lane that passes both is all ones.
  const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(bits, _mm_set1_epi32(positive_normal_low)),
                                       _mm_cmpgt_epi32(_mm_set1_epi32(positive_normal_high), bits));

  const __m128i i = _mm_and_si128(_mm_srli_epi32(bits, 15), _mm_set1_epi32(255));
  // The logical shift keeps a sign bit as part of the exponent, so a negative input gives a k of
  // up to 384. That still leads to an exponent field of at most 1280, so the lane stays finite
  // until it is replaced.
  const __m256d k = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  const __m256d m = _mm256_cvtps_pd(
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000))));

  // The same product and subtraction as in the scalar form, with i picking an entry for each lane
  // separately.
  const __m256d r = _mm256_sub_pd(_mm256_mul_pd(m, gather(reciprocal_centres, i)), _mm256_set1_pd(1.0));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d p_low = _mm256_add_pd(_mm256_set1_pd(log_c1), _mm256_mul_pd(_mm256_set1_pd(log_c2), r));
  const __m256d p_high = _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(log_c3), _mm256_mul_pd(_mm256_set1_pd(log_c4), r)),
                                       _mm256_mul_pd(r2, _mm256_set1_pd(log_c5)));
  // p_low and p_high are the two bracketed pairs of the scalar series, joined in the same order,
  // so a lane rounds as a single value does.
  const __m256d p = _mm256_mul_pd(r, _mm256_add_pd(p_low, _mm256_mul_pd(r2, p_high)));

  const __m256d t = _mm256_mul_pd(k, _mm256_set1_pd(manning_exponent));
  const __m256d t_shifted = _mm256_add_pd(t, shift);
  // A 64-bit integer subtraction of bit patterns. It serves in place of a conversion from double
  // to 64-bit integer, which AVX2 does not have.
  const __m256i N = _mm256_sub_epi64(_mm256_castpd_si256(t_shifted), shift_bits);
  const __m256d f = _mm256_sub_pd(t, _mm256_sub_pd(t_shifted, shift));
  // Takes its index from the same i as r did; the two entries have to belong together.
  const __m256d z = _mm256_add_pd(_mm256_add_pd(f, gather(scaled_log2_centres, i)), p);

  const __m256d w = _mm256_mul_pd(z, _mm256_set1_pd(256.0));
  const __m256d w_shifted = _mm256_add_pd(w, shift);
  // Found like N. It may be negative, which the two uses below, the mask and the shift, each allow
  // for.
  const __m256i J = _mm256_sub_epi64(_mm256_castpd_si256(w_shifted), shift_bits);
  const __m256d u = _mm256_sub_pd(w, _mm256_sub_pd(w_shifted, shift));
  const __m256d u2 = _mm256_mul_pd(u, u);
  const __m256d q_low = _mm256_add_pd(_mm256_set1_pd(exp_b1), _mm256_mul_pd(_mm256_set1_pd(exp_b2), u));
  const __m256d q_high = _mm256_add_pd(_mm256_set1_pd(exp_b3), _mm256_mul_pd(_mm256_set1_pd(exp_b4), u));
  const __m256d q = _mm256_mul_pd(u, _mm256_add_pd(q_low, _mm256_mul_pd(u2, q_high)));
  // The mask brings every lane's index into the table, whatever the input was, so no load can fall
  // outside it.
  const __m256d E = gather(exp2_steps, _mm256_and_si256(J, _mm256_set1_epi64x(255)));
  const __m256d y = _mm256_add_pd(E, _mm256_mul_pd(E, q));

  // AVX2 has no arithmetic right shift of 64-bit lanes. J + 256 is at least 128, so a logical
  // shift gives the same floor; the 1022 is the bias 1023 less the 1 that the added 256 puts in.
  const __m256i exponent = _mm256_add_epi64(
      _mm256_add_epi64(N, _mm256_srli_epi64(_mm256_add_epi64(J, _mm256_set1_epi64x(256)), 8)), _mm256_set1_epi64x(1022));
  // Scaling comes before the midpoint test, but only the exponent changes, so the low 29 bits
  // tested are those of y.
  const __m256d scaled = _mm256_mul_pd(y, _mm256_castsi256_pd(_mm256_slli_epi64(exponent, 52)));

  // The distance of is_near_midpoint, by lane; the subtraction makes it signed.
  const __m256i distance = _mm256_sub_epi64(
      _mm256_and_si256(_mm256_castpd_si256(scaled), _mm256_set1_epi64x(float_round_bits)), _mm256_set1_epi64x(float_midpoint));
  // Only a greater-than comparison is at hand, so the limits are moved out by one: above -513 and
  // below 513 is -512 to 512, both included.
  const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi64(distance, _mm256_set1_epi64x(-midpoint_guard - 1)),
                                        _mm256_cmpgt_epi64(_mm256_set1_epi64x(midpoint_guard + 1), distance));
  // The exclusive or with -1 inverts the mask. Widening with sign turns each 32-bit lane of ones
  // into 64 bits of ones, in line with the lanes of near.
  const __m256i off = _mm256_cvtepi32_epi64(_mm_xor_si128(normal, _mm_set1_epi32(-1)));
  // Collects the top bit of each 64-bit lane, lane 0 in bit 0: lanes 0 and 2 together give 5.
  to_pow = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_or_si256(near, off)));
  return scaled;
}

// Takes whole blocks of four from the arrays and the last one to three elements through a padded
// copy. A count of 10 gives blocks at 0 and 4 and a rest of 2. Call it only after has_avx2 has
// returned true.
__attribute__((target("avx2"))) int raise_to_manning_exponent_avx2(const float* x, float* out, int count) {
  int fallbacks = 0;
  int first = 0;
  for (; first + 4 <= count; first += 4) {
    int to_pow = 0;
    // Unaligned loads and stores, so x and out need no more than the alignment of a float.
    const __m256d y = approximate_four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + first)), to_pow);
    // Stores all four lanes, the flagged ones too; the loop after it overwrites those.
    _mm_storeu_ps(out + first, _mm256_cvtpd_ps(y));
    // Each round clears the lowest set bit and counts one fallback. From 10, binary 1010, it takes
    // lane 1, then 8 remains and it takes lane 3, then 0 ends it.
    for (; to_pow != 0; to_pow &= to_pow - 1, ++fallbacks) {
      const int l = __builtin_ctz(static_cast<unsigned>(to_pow));
      // Reads the input again after the block was stored, so out must not overlap x: the power
      // would be taken of a result.
      out[first + l] = call_pow(x[first + l]);
    }
  }
  if (first < count) {
    const int lanes = count - first;
    // A full load from x would read past its end. The spare lanes hold 1, a positive normal that
    // passes through the steps like any other value.
    alignas(16) float in[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    alignas(16) float result[4];
    for (int l = 0; l < lanes; ++l) in[l] = x[first + l];
    int to_pow = 0;
    // The result goes to a local array first, as a store of four floats into out would write past
    // its end.
    _mm_store_ps(result, _mm256_cvtpd_ps(approximate_four(_mm_load_si128(reinterpret_cast<const __m128i*>(in)), to_pow)));
    for (int l = 0; l < lanes; ++l) out[first + l] = result[l];
    // Drops the bits of the padding lanes, so they are neither computed again nor counted.
    for (to_pow &= (1 << lanes) - 1; to_pow != 0; to_pow &= to_pow - 1, ++fallbacks) {
      const int l = __builtin_ctz(static_cast<unsigned>(to_pow));
      out[first + l] = call_pow(x[first + l]);
    }
  }
  return fallbacks;
}

// The same steps, eight lanes at a time with AVX-512, a table's entries
// again by loads.
// GCC 12 takes the undefined first operands inside the AVX-512 intrinsics
// for uninitialized values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The features and always_inline for the helpers below, undefined again after the last of them.
// The list has to agree with the target of raise_to_manning_exponent_avx512, into which they are
// inlined.
#define REACHRATE_AVX512 target("avx512f,avx512dq,avx512vl"), always_inline
// Takes indices already stored in memory, so that the two forms below, for 32-bit and 64-bit
// lanes, can share it.
__attribute__((REACHRATE_AVX512)) inline __m512d gather_eight(const double* table, const std::int32_t* at) {
  // The cast leaves the upper half undefined; inserting at position 1 fills it with entries 4 to
  // 7, so that no undefined lane gets out.
  return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_setr_pd(table[at[0]], table[at[1]], table[at[2]], table[at[3]])),
                            _mm256_setr_pd(table[at[4]], table[at[5]], table[at[6]], table[at[7]]), 1);
}
__attribute__((REACHRATE_AVX512)) inline __m512d gather_eight(const double* table, __m256i index) {
  alignas(32) std::int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
  return gather_eight(table, at);
}
// Narrowing the indices to 32 bits loses nothing, because the caller has already masked J to 0 to
// 255.
__attribute__((REACHRATE_AVX512)) inline __m512d gather_eight(const double* table, __m512i index) {
  alignas(32) std::int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm512_cvtepi64_epi32(index));
  return gather_eight(table, at);
}
// Mirrors approximate_four line by line, with the same constants, grouping and meaning of to_pow.
// The difference is in the comparisons, which give their results as bit masks and not as lanes of
// ones.
__attribute__((REACHRATE_AVX512)) inline __m512d approximate_eight(__m256i bits, int& to_pow) {
  const __m512d shift = _mm512_set1_pd(round_shift);
  const __m512i shift_bits = _mm512_set1_epi64(round_shift_bits);
  // One bit for each lane that holds a positive normal, with lane 0 in bit 0.
  const __mmask8 normal = _mm256_cmpgt_epi32_mask(bits, _mm256_set1_epi32(positive_normal_low)) &
                          _mm256_cmpgt_epi32_mask(_mm256_set1_epi32(positive_normal_high), bits);

  const __m256i i = _mm256_and_si256(_mm256_srli_epi32(bits, 15), _mm256_set1_epi32(255));
  // As with four lanes, an input with its sign bit set gives a k of up to 384 and is flagged
  // through normal, not through k.
  const __m512d k = _mm512_cvtepi32_pd(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)));
  const __m512d m = _mm512_cvtps_pd(
      _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000))));

  const __m512d r = _mm512_sub_pd(_mm512_mul_pd(m, gather_eight(reciprocal_centres, i)), _mm512_set1_pd(1.0));
  const __m512d r2 = _mm512_mul_pd(r, r);
  const __m512d p_low = _mm512_add_pd(_mm512_set1_pd(log_c1), _mm512_mul_pd(_mm512_set1_pd(log_c2), r));
  const __m512d p_high = _mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(log_c3), _mm512_mul_pd(_mm512_set1_pd(log_c4), r)),
                                       _mm512_mul_pd(r2, _mm512_set1_pd(log_c5)));
  // Same order of operations as the scalar p; regrouping here alone could make the eight-lane form
  // round differently from the others.
  const __m512d p = _mm512_mul_pd(r, _mm512_add_pd(p_low, _mm512_mul_pd(r2, p_high)));

  const __m512d t = _mm512_mul_pd(k, _mm512_set1_pd(manning_exponent));
  const __m512d t_shifted = _mm512_add_pd(t, shift);
  // Bit patterns are subtracted as in the scalar form, so N and J come from the same rounding as f
  // and u.
  const __m512i N = _mm512_sub_epi64(_mm512_castpd_si512(t_shifted), shift_bits);
  const __m512d f = _mm512_sub_pd(t, _mm512_sub_pd(t_shifted, shift));
  const __m512d z = _mm512_add_pd(_mm512_add_pd(f, gather_eight(scaled_log2_centres, i)), p);

  const __m512d w = _mm512_mul_pd(z, _mm512_set1_pd(256.0));
  const __m512d w_shifted = _mm512_add_pd(w, shift);
  const __m512i J = _mm512_sub_epi64(_mm512_castpd_si512(w_shifted), shift_bits);
  const __m512d u = _mm512_sub_pd(w, _mm512_sub_pd(w_shifted, shift));
  const __m512d u2 = _mm512_mul_pd(u, u);
  const __m512d q_low = _mm512_add_pd(_mm512_set1_pd(exp_b1), _mm512_mul_pd(_mm512_set1_pd(exp_b2), u));
  const __m512d q_high = _mm512_add_pd(_mm512_set1_pd(exp_b3), _mm512_mul_pd(_mm512_set1_pd(exp_b4), u));
  const __m512d q = _mm512_mul_pd(u, _mm512_add_pd(q_low, _mm512_mul_pd(u2, q_high)));
  // Negative values of J are brought to 0 to 255 here; their whole part is accounted for in
  // exponent.
  const __m512d E = gather_eight(exp2_steps, _mm512_and_si512(J, _mm512_set1_epi64(255)));
  const __m512d y = _mm512_add_pd(E, _mm512_mul_pd(E, q));

  // Same bias as with four lanes: 1022 takes back the 1 that the added 256 contributes. With J =
  // -1, 255 >> 8 is 0, so the exponent falls to N - 1.
  const __m512i exponent = _mm512_add_epi64(
      _mm512_add_epi64(N, _mm512_srli_epi64(_mm512_add_epi64(J, _mm512_set1_epi64(256)), 8)), _mm512_set1_epi64(1022));
  const __m512d scaled = _mm512_mul_pd(y, _mm512_castsi512_pd(_mm512_slli_epi64(exponent, 52)));

  const __m512i distance = _mm512_sub_epi64(
      _mm512_and_si512(_mm512_castpd_si512(scaled), _mm512_set1_epi64(float_round_bits)), _mm512_set1_epi64(float_midpoint));
  // The limits, -513 and 513, are excluded themselves, which gives the same inclusive range as
  // is_near_midpoint.
  const __mmask8 near = _mm512_cmpgt_epi64_mask(distance, _mm512_set1_epi64(-midpoint_guard - 1)) &
                        _mm512_cmpgt_epi64_mask(_mm512_set1_epi64(midpoint_guard + 1), distance);
  // The ~ works on an int and sets bits above the eight lanes; the casts cut them off, so that
  // to_pow has bits 0 to 7 only.
  to_pow = static_cast<unsigned char>(near | static_cast<__mmask8>(~normal));
  return scaled;
}
#undef REACHRATE_AVX512

// Has no separate loop for the rest: a mask limits the load, the store and the fallbacks to the
// elements that exist. Needs has_avx512 to have returned true, and arrays that do not overlap,
// since flagged inputs are read again after the store.
__attribute__((target("avx512f,avx512dq,avx512vl"))) int raise_to_manning_exponent_avx512(const float* x, float* out,
                                                                                           int count) {
  int fallbacks = 0;
  for (int first = 0; first < count; first += 8) {
    const int lanes = count - first < 8 ? count - first : 8;
    // One bit for each element left: 3 lanes give binary 111 = 7, and 8 give 255. The shift is
    // done in unsigned int, where 1 << 8 still fits.
    const __mmask8 in_lanes = static_cast<__mmask8>((1u << lanes) - 1);
    // Lanes past the end take 1, which goes through the steps harmlessly.
    const __m256i bits = _mm256_mask_loadu_epi32(_mm256_set1_epi32(0x3F800000), in_lanes, x + first);
    int to_pow = 0;
    // Masked lanes are not written, so memory past out + count keeps its contents.
    _mm256_mask_storeu_ps(out + first, in_lanes, _mm512_cvtpd_ps(approximate_eight(bits, to_pow)));
    // Without this mask a flagged spare lane would read and write past the ends of the arrays.
    for (to_pow &= in_lanes; to_pow != 0; to_pow &= to_pow - 1, ++fallbacks) {
      const int l = __builtin_ctz(static_cast<unsigned>(to_pow));
      out[first + l] = call_pow(x[first + l]);
    }
  }
  return fallbacks;
}
#pragma GCC diagnostic pop

bool has_avx2() { return __builtin_cpu_supports("avx2"); }
// Asks for each feature in the target list of the AVX-512 functions. A feature added there must be
// added here, or a processor without it would meet an illegal instruction.
bool has_avx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

// Gives the count of elements sent to std::pow, whichever form runs. Keep x and out apart: the
// vector forms store a block before they read its flagged inputs again, so raising an array in
// place would go wrong there.
int raise_to_manning_exponent(const float* x, float* out, int count) {
  // Initialized once, on the first call, and safely when several threads make it together; later
  // calls only read the choice. AVX-512 is asked for first, so the widest form wins where both are
  // present.
  static const int path = has_avx512() ? 2 : has_avx2() ? 1 : 0;
  if (path == 2) return raise_to_manning_exponent_avx512(x, out, count);
  return path == 1 ? raise_to_manning_exponent_avx2(x, out, count) : raise_to_manning_exponent_scalar(x, out, count);
}

}  // namespace reachrate
