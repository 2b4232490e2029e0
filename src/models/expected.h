#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tesserin {

// A failure carried as a value: the display text that a command rejects with.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

// A value or a failure text. Small stand-in for std::expected, which g++ 12 lacks in C++20.
template <typename T>
class Expected {
public:
    Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : data_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() { return std::get<0>(data_); }
    const T &value() const { return std::get<0>(data_); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const std::string &error() const { return std::get<1>(data_).text; }

private:
    std::variant<T, Failure> data_;
};

// Success without a value, or a failure text.
class Status {
public:
    Status() = default;
    Status(Failure failure) : error_(std::move(failure.text)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const std::string &error() const { return error_; }

private:
    std::string error_;
    bool ok_ = true;
};

} // namespace tesserin
