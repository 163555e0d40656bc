/*
 * Reads members of a JSON object by name into plain C++ types. Each getter looks up the element,
 * asks it for the wanted type, and returns false with the output untouched if either step fails.
 * The array getters gather the usable items in a local vector and swap it in at the end. Running
 * out of memory is recorded in the error chain and reported as false, so it does not escape the
 * noexcept functions.
 */
#include "core/json/JsonUtil.h"

#include "core/base/ErrorChain.h"

#include <cmath>
#include <limits>
#include <new>

namespace JsonUtil
{
namespace
{
constexpr int kErrorNotEnoughMemory = 8;

// The constant false lets a catch block record the error and return in one statement.
bool OutOfMemory(const char* message) noexcept
{
    Halvorne::Debug::SetLastError(kErrorNotEnoughMemory);
    Halvorne::Debug::PushError(kErrorNotEnoughMemory, message, 0);
    return false;
}

// The double as a float, when the conversion is defined: within the float range, or
// an infinity or NaN, which have float forms of their own.
bool NarrowToFloat(double value, float& out) noexcept
{
    // The float maximum is about 3.4e38, so 1e39 is refused and out keeps its value.
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max()))
    {
        return false;
    }
    out = static_cast<float>(value);
    return true;
}
} // namespace

bool GetString(const json::Object& object, const std::string& name, std::string& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const json::String* value = element ? element->GetIfString() : nullptr;
    if (!value)
    {
        return false;
    }
    try
    {
        out.assign(value->data(), value->size()); // strong guarantee: out is unchanged when this throws
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory("JsonUtil::GetString - Out of memory");
    }
    return true;
}

bool GetDouble(const json::Object& object, const std::string& name, double& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const double* value = element ? element->GetIfNumber() : nullptr;
    if (!value)
    {
        return false;
    }
    out = *value;
    return true;
}

bool GetFloat(const json::Object& object, const std::string& name, float& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const double* value = element ? element->GetIfNumber() : nullptr;
    // A number beyond the float range fails just like a missing one.
    return value && NarrowToFloat(*value, out);
}

bool GetInt(const json::Object& object, const std::string& name, int& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const double* value = element ? element->GetIfNumber() : nullptr;
    // Exactly the doubles whose truncation fits in 32 bits; NaN fails both tests.
    if (!value || !(*value > -2147483649.0 && *value < 2147483648.0))
    {
        return false;
    }
    // The cast drops the fraction: 2.9 gives 2, -2.9 gives -2, and 2147483647.5 still passes the
    // test and gives 2147483647.
    out = static_cast<int>(*value);
    return true;
}

bool GetBool(const json::Object& object, const std::string& name, bool& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const bool* value = element ? element->GetIfBoolean() : nullptr;
    if (!value)
    {
        return false;
    }
    out = *value;
    return true;
}

bool GetFloatArray(const json::Object& object, const std::string& name, std::vector<float>& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const json::Array* array = element ? element->GetIfArray() : nullptr;
    if (!array)
    {
        return false;
    }
    // Filled apart from out, so a failed allocation midway leaves the caller's vector as it was.
    std::vector<float> taken;
    try
    {
        for (const json::UnknownElement& item : *array)
        {
            float value;
            // Items that are not numbers or do not fit are skipped, closing the gap: [1, "x", 2]
            // gives {1, 2}, so positions may differ from the JSON array.
            if (const double* number = item.GetIfNumber(); number && NarrowToFloat(*number, value))
            {
                taken.push_back(value);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory("JsonUtil::GetFloatArray - Out of memory");
    }
    out.swap(taken);
    // The swap has already happened, so out is replaced even when this is false. [] gives true and
    // an empty vector; ["x"] gives false and an empty vector.
    return array->Empty() || !out.empty();
}

bool GetBoolArray(const json::Object& object, const std::string& name, std::vector<bool>& out) noexcept
{
    const json::UnknownElement* element = object.Find(name);
    const json::Array* array = element ? element->GetIfArray() : nullptr;
    if (!array)
    {
        return false;
    }
    std::vector<bool> taken;
    try
    {
        for (const json::UnknownElement& item : *array)
        {
            // The pointer is tested, not the value it points to, so a false item is kept.
            if (const bool* value = item.GetIfBoolean())
            {
                taken.push_back(*value);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory("JsonUtil::GetBoolArray - Out of memory");
    }
    out.swap(taken);
    // As in GetFloatArray, false here means the array had items but none was usable.
    return array->Empty() || !out.empty();
}
} // namespace JsonUtil
