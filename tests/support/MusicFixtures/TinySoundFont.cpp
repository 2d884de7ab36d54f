/*
 * Writes a small SoundFont bank byte by byte and measures audio samples. tinySoundFont fills one
 * buffer per record table, then wraps them with chunk and list into a single RIFF chunk; the
 * tables refer to each other by index, so their records must be appended in step. wavSamples reads
 * a sound file back into floats, which rootMeanSquare can reduce to one loudness figure.
 */
#include "tests/support/MusicFixtures/TinySoundFont.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

void u16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void u32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Pads with zeros and cuts longer text; a text of exactly `size` characters gets no closing zero.
void name(Bytes& out, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}
Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    u32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    // The padding byte is not counted in the size field: a 5-byte body makes a 14-byte chunk that
    // states 5.
    if (body.size() % 2) out.push_back(0);
    return out;
}
Bytes list(const char* type, const std::vector<Bytes>& chunks) {
    Bytes body(type, type + 4);
    for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
    return chunk("LIST", body);
}

}  // namespace

std::vector<std::uint8_t> tinySoundFont(const std::vector<int>& programs) {
    constexpr std::uint32_t period = 100, length = 2000, sampleRate = 44100;
    Bytes info0, info1, info2;
    u16(info0, 2);
    u16(info0, 1);
    name(info1, "EMU8000", 8);
    name(info2, "Tiny", 6);
    Bytes samples;
    for (std::uint32_t i = 0; i < length; ++i)
        u16(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                         std::lround(0.8 * 32767 * std::sin(2 * std::numbers::pi * i / period)))));
    // The format wants 46 zero samples after a sound, so that a player interpolating near its end
    // reads silence.
    for (int i = 0; i < 46; ++i) u16(samples, 0);

    Bytes phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    const auto n = static_cast<std::uint32_t>(programs.size());
    // Preset i points to bag i, and bag i to generator i, which selects instrument 0. For programs
    // {0, 40} the presets use bags 0 and 1, and the closing record after the loop names bag 2,
    // which ends the second preset's range.
    for (std::uint32_t i = 0; i < n; ++i) {
        name(phdr, "P" + std::to_string(programs[i]), 20);
        u16(phdr, static_cast<std::uint32_t>(programs[i]));
        u16(phdr, 0);
        u16(phdr, i);
        u32(phdr, 0);
        u32(phdr, 0);
        u32(phdr, 0);
        u16(pbag, i);
        u16(pbag, 0);
        u16(pgen, 41);  // instrument
        u16(pgen, 0);
    }
    name(phdr, "EOP", 20);
    u16(phdr, 0);
    u16(phdr, 0);
    u16(phdr, n);
    u32(phdr, 0);
    u32(phdr, 0);
    u32(phdr, 0);
    u16(pbag, n);
    u16(pbag, 0);
    u16(pgen, 0);
    u16(pgen, 0);

    name(inst, "Tone", 20);
    u16(inst, 0);
    name(inst, "EOI", 20);
    u16(inst, 1);
    // The first bag starts at generator 0 and the closing bag at 2, so the one zone owns two
    // generators; adding another means raising that 2.
    u16(ibag, 0);
    u16(ibag, 0);
    u16(ibag, 2);
    u16(ibag, 0);
    u16(igen, 54);  // sample modes: loop continuously
    u16(igen, 1);
    // The sample id has to be the zone's last generator, since players ignore what follows it.
    u16(igen, 53);  // sample id
    u16(igen, 0);
    u16(igen, 0);
    u16(igen, 0);

    name(shdr, "Sine", 20);
    u32(shdr, 0);
    u32(shdr, length);
    // The loop from sample 100 to 1900 spans 18 whole periods, so the wave joins itself without a
    // click.
    u32(shdr, period);
    u32(shdr, length - period);
    u32(shdr, sampleRate);
    shdr.push_back(69);
    shdr.push_back(0);
    u16(shdr, 0);
    u16(shdr, 1);
    name(shdr, "EOS", 20);
    for (int i = 0; i < 26; ++i) shdr.push_back(0);

    Bytes body{'s', 'f', 'b', 'k'};
    for (const auto& part : {list("INFO", {chunk("ifil", info0), chunk("isng", info1), chunk("INAM", info2)}),
                             list("sdta", {chunk("smpl", samples)}),
                             list("pdta", {chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                                           chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                                           chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr)})})
        body.insert(body.end(), part.begin(), part.end());
    return chunk("RIFF", body);
}

void writeTinySoundFont(const std::filesystem::path& path, const std::vector<int>& programs) {
    auto bytes = tinySoundFont(programs);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double rootMeanSquare(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

std::vector<float> wavSamples(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 44) return {};
    // The last byte is widened before its shift, so that a set top bit does not overflow an int.
    const std::uint32_t size = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | std::uint32_t(bytes[43]) << 24;
    std::vector<float> out;
    // A sample needs both its bytes, so a lone last byte is dropped. The cast to int16 restores
    // the sign: bytes 00 80 become -32768, thus -1.
    for (std::size_t i = 44; i + 1 < bytes.size() && i < 44 + size; i += 2)
        out.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0f);
    return out;
}
