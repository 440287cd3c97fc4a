/*
 * BasicResult holds a variant whose index 0 is the value and index 1 is the error, and ok() just
 * tests that index. Failure wraps an error so the constructors can tell it from a value even when
 * T and E are the same type, and fail() builds one. take_failure() moves an error out into a
 * Failure, so a function returning another value type can pass it on. Accessors assert the
 * matching state; with asserts off, std::get throws bad_variant_access on the wrong one.
 */
#pragma once
// A value or an error, in the shape every client operation returns.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace elvora {

template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    // The error type is decayed, so fail("text") yields Failure<const char*>, which the converting
    // constructors below accept when E is std::string.
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] BasicResult {
public:
    BasicResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    BasicResult(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(state_); }
    const T& value() const& { assert(ok()); return std::get<0>(state_); }
    // On an rvalue result the value is moved out of the variant.
    T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(state_); }
    const E& error() const& { assert(!ok()); return std::get<1>(state_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

    // Hands the error on to a caller whose result holds another value type.
    Failure<E> take_failure() && { return Failure<E>{std::move(error())}; }

private:
    std::variant<T, E> state_;
};

struct Unit {};

template <class E>
class [[nodiscard]] BasicResult<void, E> {
public:
    // A default-built result holds Unit at index 0 and so is a success.
    BasicResult() = default;
    template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
    BasicResult(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    E& error() & { assert(!ok()); return std::get<1>(state_); }
    const E& error() const& { assert(!ok()); return std::get<1>(state_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }
    Failure<E> take_failure() && { return Failure<E>{std::move(error())}; }

private:
    std::variant<Unit, E> state_;
};

}  // namespace elvora
