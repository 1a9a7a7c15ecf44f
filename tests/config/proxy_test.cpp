// Proxy<T>: empty until a generation succeeds, reused, replaced by a
// regeneration, and left as it was by a failing one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Proxy.h"

namespace {

struct Made {
    explicit Made(int number) : number(number) {}
    int number;
};

// A generator that counts its calls and fails on an argument "fail".
struct Counting {
    int calls = 0;
    std::shared_ptr<Made> operator()(const std::optional<std::any>& argument)
    {
        const std::string name = std::any_cast<std::string>(argument.value());
        if (name == "fail")
            throw std::runtime_error("no engine");
        ++calls;
        return std::make_shared<Made>(calls);
    }
};

TEST(Proxy, WithoutGeneratorItIsNeverFilled)
{
    Proxy<Made> holder;
    EXPECT_FALSE(holder.filled());
    for (bool regenerate : {false, true}) {
        try {
            holder.get(std::any(std::string("x")), regenerate);
            ADD_FAILURE() << "an unfilled holder gave a value";
        } catch (const Proxy<Made>::Error& error) {
            EXPECT_STREQ(error.what(), "Can not return value from unfilled proxy, and no function to generate "
                                       "default value was provided");
        }
    }
    EXPECT_FALSE(holder.filled());
}

TEST(Proxy, FilledOnceReusedAndReplaced)
{
    Counting counting;
    Proxy<Made> holder([&](const std::optional<std::any>& argument) { return counting(argument); });
    // Before any log-in a plain get reaches the generator without an argument.
    EXPECT_THROW(holder.get(), std::bad_optional_access);
    EXPECT_FALSE(holder.filled());

    auto first = holder.get(std::any(std::string("ivan")), true);
    EXPECT_TRUE(holder.filled());
    EXPECT_EQ(first->number, 1);
    EXPECT_EQ(holder.get(), first);
    EXPECT_EQ(counting.calls, 1);

    std::weak_ptr<Made> released = first;
    const auto second = holder.get(std::any(std::string("ivan")), true);
    EXPECT_EQ(second->number, 2);
    EXPECT_EQ(holder.get(), second);
    EXPECT_EQ(first->number, 1);  // a handler that took it keeps it
    EXPECT_FALSE(released.expired());
    first.reset();
    EXPECT_TRUE(released.expired());
}

TEST(Proxy, FailingGenerationLeavesTheHolderAsItWas)
{
    Counting counting;
    Proxy<Made> holder([&](const std::optional<std::any>& argument) { return counting(argument); });
    EXPECT_THROW(holder.get(std::any(std::string("fail")), true), std::runtime_error);
    EXPECT_FALSE(holder.filled());
    EXPECT_THROW(holder.get(std::any(42), true), std::bad_any_cast);
    EXPECT_FALSE(holder.filled());

    const auto kept = holder.get(std::any(std::string("ivan")), true);
    EXPECT_THROW(holder.get(std::any(std::string("fail")), true), std::runtime_error);
    EXPECT_TRUE(holder.filled());
    EXPECT_EQ(holder.get(), kept);
}

}  // namespace
