#pragma once
// The bytes a reader walks over: always a view, optionally backed by a shared immutable buffer
// that keeps the view alive.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rxdetail {

struct ByteStorage {
    ByteStorage() = default;
    // Borrowed: the caller keeps the bytes alive and unchanged while readers use them.
    explicit ByteStorage(std::span<const std::uint8_t> borrowed) noexcept : view(borrowed) {}
    // Owned: the buffer is moved into a shared immutable block that every copy of the reader shares.
    explicit ByteStorage(std::vector<std::uint8_t>&& bytes)
        : ByteStorage(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    explicit ByteStorage(std::shared_ptr<const std::vector<std::uint8_t>> shared)
        : owner(std::move(shared)),
          view(owner ? std::span<const std::uint8_t>(*owner) : std::span<const std::uint8_t>()) {}

    std::shared_ptr<const std::vector<std::uint8_t>> owner;
    std::span<const std::uint8_t> view;
};

}  // namespace rxdetail
