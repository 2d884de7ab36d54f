#pragma once
// The kerning of the bitmap font's styles (see RXTypeSetter.h), one table for the upright and one
// for the slanted styles.

#include <cstdint>

// The kerning of a style: pixels added before `next` when it follows `previous`. The first byte
// of a run follows code 0.
class RXKerningTable {
public:
    virtual ~RXKerningTable() = default;
    virtual int kern(std::uint8_t previous, std::uint8_t next) const = 0;
};

// Upright styles: a little air around "!", between two "I", and "Fa" and "wa" drawn together.
class RXPlainKern : public RXKerningTable {
public:
    int kern(std::uint8_t previous, std::uint8_t next) const override;
};

// Slanted styles: the upright pairs plus "te" and "ee" closer, "ni" apart.
class RXItalicKern : public RXKerningTable {
public:
    int kern(std::uint8_t previous, std::uint8_t next) const override;
};
