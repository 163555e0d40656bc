#pragma once
// One command-line option bound to the field it fills: "--name=value", or "--name"
// alone for a boolean. Parse strips '"' from both ends of the value first; Format gives
// the argument text back (empty for a false boolean, which is then not passed on).

#include <memory>
#include <string>

namespace Bootstrapper
{
class ArgumentFormatterBase
{
public:
    explicit ArgumentFormatterBase(std::string name) : m_name(std::move(name)) {}
    virtual ~ArgumentFormatterBase() = default;
    ArgumentFormatterBase(const ArgumentFormatterBase&) = delete;
    ArgumentFormatterBase& operator=(const ArgumentFormatterBase&) = delete;

    [[nodiscard]] virtual bool Parse(const std::string& value) = 0;
    virtual void Format(std::string& out) const = 0;
    [[nodiscard]] const std::string& Name() const { return m_name; }

protected:
    // value without the trim characters at either end.
    [[nodiscard]] std::string Trimmed(const std::string& value) const;

private:
    std::string m_name;
    std::string m_trimCharacters = "\"";
};

// The field lies in the command-line object that owns the formatter.
template <typename T>
class ArgumentFormatter final : public ArgumentFormatterBase
{
public:
    ArgumentFormatter(std::string name, T* field) : ArgumentFormatterBase(std::move(name)), m_field(field) {}

    // Text: not empty. int32: a whole decimal number in range, sign allowed, nothing
    // else. bool: no value at all ("--name"); "true" fails too. A failure keeps the field.
    bool Parse(const std::string& value) override;
    void Format(std::string& out) const override;

    void Set(const T& value) { *m_field = value; }
    [[nodiscard]] const T& Get() const { return *m_field; }

private:
    T* m_field;
};

using TextArgument = ArgumentFormatter<std::string>;
using IntArgument = ArgumentFormatter<int>;
using BoolArgument = ArgumentFormatter<bool>;
} // namespace Bootstrapper
