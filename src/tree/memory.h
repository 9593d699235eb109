// Growing storage for hashpin-tree, over the C library's heap: an array of
// plain records and, as an array of char, a byte buffer. The program links
// no C++ library (the static builds have none for their C library), so it
// uses neither operator new nor the standard containers; memory that cannot
// be had ends the run (out_of_memory).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace tree {

// Reports that memory ran out, stops every part and ends the run with status 2.
[[noreturn]] void out_of_memory();

template <typename T>
class growing {
    static_assert(std::is_trivially_copyable_v<T>, "records are moved as bytes");
    // The size of one record, which may itself be a pointer.
    static constexpr std::size_t record_size = sizeof(T); // NOLINT(bugprone-sizeof-expression)

public:
    growing() = default;
    ~growing() { std::free(data_); }
    growing(const growing&) = delete;
    growing& operator=(const growing&) = delete;
    growing(growing&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    growing& operator=(growing&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }

    void push(const T& value) {
        if (size_ == capacity_) reserve(size_ + 1);
        data_[size_++] = value;
    }
    void append(const T* values, std::size_t count) {
        if (count == 0) return;
        reserve(size_ + count);
        std::memcpy(static_cast<void*>(data_ + size_), values, count * record_size);
        size_ += count;
    }
    // Grows to count records, the new ones zero.
    void resize(std::size_t count) {
        reserve(count);
        if (count > size_) std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * record_size);
        size_ = count;
    }
    void clear() { size_ = 0; }
    void reserve(std::size_t count) {
        if (count <= capacity_) return;
        std::size_t capacity = capacity_ < 16 ? 16 : capacity_ * 2;
        if (capacity < count) capacity = count;
        if (capacity > static_cast<std::size_t>(-1) / record_size) out_of_memory();
        void* grown = std::realloc(static_cast<void*>(data_), capacity * record_size);
        if (grown == nullptr) out_of_memory();
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    [[nodiscard]] T* data() { return data_; }
    [[nodiscard]] const T* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    T& operator[](std::size_t n) { return data_[n]; }
    const T& operator[](std::size_t n) const { return data_[n]; }
    [[nodiscard]] T* begin() { return data_; }
    [[nodiscard]] T* end() { return data_ + size_; }
    [[nodiscard]] const T* begin() const { return data_; }
    [[nodiscard]] const T* end() const { return data_ + size_; }
    [[nodiscard]] T& back() { return data_[size_ - 1]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Bytes: names, paths, file contents, command lines.
class bytes : public growing<char> {
public:
    void add(std::string_view text) { append(text.data(), text.size()); }
    void add(char c) { push(c); }
    // The bytes so far with a NUL after them (not counted), for the C library.
    const char* c_str() {
        reserve(size() + 1);
        data()[size()] = '\0';
        return data();
    }
    [[nodiscard]] std::string_view view() const { return {data(), size()}; }
};

// Part of a view, clamped to its end. (string_view's own substr throws on a
// bad position, which a program without the C++ library cannot link.)
inline std::string_view slice(std::string_view text, std::size_t from, std::size_t count = std::string_view::npos) {
    if (from > text.size()) from = text.size();
    const std::size_t left = text.size() - from;
    return {text.data() + from, count < left ? count : left};
}

// A piece of text kept in a shared store (names in a bytes arena): its offset
// and length, which stay good as the store grows.
struct text_ref {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Names, each kept with a NUL after it so that it can be given to the C library.
class name_store {
public:
    text_ref add(std::string_view name) {
        const text_ref ref{store_.size(), name.size()};
        store_.add(name);
        store_.add('\0');
        return ref;
    }
    [[nodiscard]] const char* c_str(text_ref ref) const { return store_.data() + ref.offset; }
    [[nodiscard]] std::string_view view(text_ref ref) const { return {store_.data() + ref.offset, ref.length}; }
    void clear() { store_.clear(); }

private:
    bytes store_;
};

} // namespace tree
