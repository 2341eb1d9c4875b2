// Virtual cards for the card tests: a working path in the test's private home with the card layer
// open, production with given PINs, the folders of a card, and its status file read as a file.
#pragma once

#include "FreshModule.h"

#include <cstdint>
#include <string>

namespace sealkit_test {

extern const std::string kTestSoPin;
extern const std::string kTestUserPin;

class CardHarness {
public:
    // Sets the working path to a new folder below HOME and opens the card layer.
    CardHarness();
    // Unloads the card (when one is loaded) and closes the layer.
    ~CardHarness();
    CardHarness(const CardHarness &) = delete;
    CardHarness &operator=(const CardHarness &) = delete;

    const std::string &home() const { return m_home; }
    const std::string &work() const { return m_work; }
    // The shared store folder, working path + "ssp/".
    std::string shared() const { return m_work + "ssp/"; }

private:
    FreshModule m_fresh;   // first made, last gone
    std::string m_home;
    std::string m_work;
};

uint32_t produce(const std::string &name, const std::string &so = kTestSoPin,
                 const std::string &user = kTestUserPin);
// The store folder of a card (made by the path function when missing), and its card folder.
std::string storeOf(const std::string &name);
std::string cardOf(const std::string &name);
// The status file of the card whose store folder is given.
uint32_t storedStatus(const std::string &store);

} // namespace sealkit_test
