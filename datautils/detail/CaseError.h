#pragma once
// The shape the readers' and the writer's errors share: the error is one case of a closed set
// (`Cases::Case`, a variant of small structs declared in `Cases`, so that `Error::caseName` names
// a case), and its printed form is made once, when the error is made: what() hands out a pointer
// that must outlive the call, and every copy of a thrown error shares the one text.

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

template <class Cases>
class CaseError : public std::exception, public Cases {
public:
    using Case = typename Cases::Case;

    const Case& value() const noexcept { return value_; }
    template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value_); }
    template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value_); }

    std::string describe() const { return *description_; }
    const char* what() const noexcept override { return description_->c_str(); }

    bool operator==(const CaseError& other) const { return value_ == other.value_; }

protected:
    // `describe` is visited with the case and gives its printed form.
    template <class Describe>
    CaseError(Case value, Describe&& describe)
        : value_(std::move(value)),
          description_(std::make_shared<const std::string>(std::visit(std::forward<Describe>(describe), value_))) {}

private:
    Case value_;
    std::shared_ptr<const std::string> description_;
};
