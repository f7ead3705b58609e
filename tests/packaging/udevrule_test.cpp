// The udev rule of packaging/ against devices as `udevadm info --attribute-walk`
// shows them: it must give the charger's hidraw node to the user at the seat
// and nothing else. The rule is read with a small matcher of udev's own
// semantics: keys without a trailing S look at the device itself; KERNELS,
// SUBSYSTEMS, DRIVERS and ATTRS{} must all hold on one single device of the
// chain, the device itself included.
#include "buildpaths.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SOURCE = buildpaths::sourceDir();
const std::string RULE_FILE = "70-voltrim-charger.rules";

struct Key {
    std::string name; // "SUBSYSTEM", "ATTRS{idVendor}", "TAG"
    std::string op;   // "==", "!=", "=", "+="
    std::string value;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rule lines of a rules file, each as its keys; false for a line that is
// not a list of KEY op "value" items.
bool parseRules(const std::string& text, std::vector<std::vector<Key>>& rules) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::vector<Key> keys;
        size_t at = first;
        while (at < line.size()) {
            const size_t opAt = line.find_first_of("=!+:", at);
            if (opAt == std::string::npos)
                return false;
            Key k;
            k.name = line.substr(at, opAt - at);
            const size_t quote = line.find('"', opAt);
            if (quote == std::string::npos)
                return false;
            k.op = line.substr(opAt, quote - opAt);
            const size_t end = line.find('"', quote + 1);
            if (end == std::string::npos)
                return false;
            k.value = line.substr(quote + 1, end - quote - 1);
            if (k.op != "==" && k.op != "!=" && k.op != "=" && k.op != "+=" && k.op != ":=")
                return false;
            keys.push_back(k);
            at = line.find_first_not_of(", \t", end + 1);
            if (at == std::string::npos)
                break;
        }
        rules.push_back(keys);
    }
    return true;
}

// One device of an attribute walk: KERNEL/SUBSYSTEM/DRIVER and its attributes.
using Device = std::map<std::string, std::string>;

// The chain of an attribute walk, the device itself first. Keys are stored
// without the trailing S of the parents' form: "KERNEL", "ATTR{idVendor}".
std::vector<Device> parseWalk(const std::string& text) {
    std::vector<Device> chain;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line.compare(first, 10, "looking at") == 0) {
            chain.emplace_back();
            continue;
        }
        const size_t eq = line.find("==\"", first);
        if (chain.empty() || eq == std::string::npos || line.back() != '"')
            continue;
        std::string name = line.substr(first, eq - first);
        const std::string value = line.substr(eq + 3, line.size() - eq - 4);
        if (name == "KERNELS" || name == "SUBSYSTEMS" || name == "DRIVERS")
            name.pop_back();
        else if (name.compare(0, 6, "ATTRS{") == 0)
            name.erase(4, 1);
        chain.back()[name] = value;
    }
    return chain;
}

// udev's patterns: shell globs, alternatives separated by '|'.
bool valueMatches(const std::string& pattern, const std::string& value) {
    std::istringstream alternatives(pattern);
    std::string one;
    while (std::getline(alternatives, one, '|'))
        if (fnmatch(one.c_str(), value.c_str(), 0) == 0)
            return true;
    return false;
}

bool keyHolds(const Key& k, const Device& device, const std::string& deviceKey) {
    const auto it = device.find(deviceKey);
    const bool equal = it != device.end() && valueMatches(k.value, it->second);
    return k.op == "==" ? equal : !equal;
}

bool isParentKey(const std::string& name) {
    return name == "KERNELS" || name == "SUBSYSTEMS" || name == "DRIVERS" ||
           name.compare(0, 6, "ATTRS{") == 0;
}

std::string deviceKeyOf(const std::string& name) {
    std::string key = name;
    if (name == "KERNELS" || name == "SUBSYSTEMS" || name == "DRIVERS")
        key.pop_back();
    else if (name.compare(0, 6, "ATTRS{") == 0)
        key.erase(4, 1);
    return key;
}

// Whether every match key of the rule holds for the walked device.
bool ruleMatches(const std::vector<Key>& rule, const std::vector<Device>& chain) {
    if (chain.empty())
        return false;
    std::vector<Key> parentKeys;
    for (const Key& k : rule) {
        if (k.op != "==" && k.op != "!=")
            continue;
        if (isParentKey(k.name))
            parentKeys.push_back(k);
        else if (!keyHolds(k, chain.front(), k.name))
            return false;
    }
    if (parentKeys.empty())
        return true;
    for (const Device& d : chain) {
        bool all = true;
        for (const Key& k : parentKeys)
            all = all && keyHolds(k, d, deviceKeyOf(k.name));
        if (all)
            return true;
    }
    return false;
}

std::vector<Key> theRule() {
    std::vector<std::vector<Key>> rules;
    EXPECT_TRUE(parseRules(readFile(SOURCE + "/packaging/" + RULE_FILE), rules));
    EXPECT_EQ(rules.size(), 1u) << "one rule line";
    return rules.empty() ? std::vector<Key>() : rules.front();
}

struct WalkCase {
    const char* name;
    const char* walk;
    bool matches;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class UdevRule : public ::testing::TestWithParam<WalkCase> {};

TEST_P(UdevRule, MatchesTheChargersHidrawNodeOnly) {
    const std::vector<Device> chain =
        parseWalk(readFile(SOURCE + "/tests/packaging/devices/" + GetParam().walk));
    ASSERT_GE(chain.size(), 2u) << "a walk with its parents";
    EXPECT_EQ(ruleMatches(theRule(), chain), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UdevRule,
    ::testing::Values(WalkCase{"ChargerHidrawNode", "charger-boot-hidraw.walk", true},
                      WalkCase{"ChargerUsbDeviceNode", "charger-boot-usbdevice.walk", false},
                      WalkCase{"SameVendorOtherProduct", "same-vendor-other-product.walk", false},
                      WalkCase{"Keyboard", "keyboard-hidraw.walk", false},
                      // No USB device above a uhid device: the rule is for chargers on a USB port.
                      WalkCase{"ChargerPlayedThroughUhid", "charger-uhid.walk", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The matcher itself must see a rule that matches too much or too little.
TEST(UdevRuleMatcher, TellsALooserAndAStricterRuleApart) {
    const std::vector<Device> charger =
        parseWalk(readFile(SOURCE + "/tests/packaging/devices/charger-boot-hidraw.walk"));
    const std::vector<Device> keyboard =
        parseWalk(readFile(SOURCE + "/tests/packaging/devices/keyboard-hidraw.walk"));
    std::vector<std::vector<Key>> rules;
    ASSERT_TRUE(
        parseRules("SUBSYSTEM==\"hidraw\", TAG+=\"uaccess\"\n"
                   "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1d6b\", ATTRS{idProduct}==\"5750\"\n"
                   "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0483|046d\", ATTRS{idProduct}==\"5750\"\n"
                   "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0483\", ATTRS{product}==\"xHCI*\"\n",
                   rules));
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_TRUE(ruleMatches(rules[0], keyboard)) << "no IDs: every hidraw node";
    EXPECT_FALSE(ruleMatches(rules[1], charger)) << "the keys hold on different devices of the chain";
    EXPECT_TRUE(ruleMatches(rules[2], charger)) << "alternatives";
    EXPECT_FALSE(ruleMatches(rules[3], charger)) << "ATTRS{} keys must hold on one single parent";
}

TEST(UdevRuleFile, TagsForTheSeatBeforeSeatLateAndGrantsNothingElse) {
    // 73-seat-late turns the uaccess tag into an access list; udev runs the
    // files in the order of their names, and a rule after it would tag too late.
    EXPECT_LT(RULE_FILE, std::string("73-seat-late.rules"));
    const std::vector<Key> rule = theRule();
    bool tagged = false;
    for (const Key& k : rule) {
        SCOPED_TRACE(k.name);
        if (k.name == "TAG") {
            EXPECT_EQ(k.op, "+=");
            tagged = tagged || k.value == "uaccess";
        }
        // Access for the user at the seat only: no mode or group that opens
        // the node to every user of the machine.
        EXPECT_NE(k.name, "MODE");
        EXPECT_NE(k.name, "GROUP");
        if (k.name == "ATTRS{idVendor}" || k.name == "ATTRS{idProduct}") {
            // sysfs writes the IDs as four lower-case hex digits, and matching is case-sensitive.
            ASSERT_EQ(k.value.size(), 4u);
            EXPECT_EQ(k.value.find_first_not_of("0123456789abcdef"), std::string::npos);
        }
    }
    EXPECT_TRUE(tagged);
}

} // namespace
