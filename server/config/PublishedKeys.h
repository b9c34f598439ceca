#pragma once
// The development key values that ship in deploy/keys.conf.example are public: with
// them the state folder alone opens what they protect. They are known here by their
// SHA-256 only, so that the program carries none of them.

#include <string>

class CDeploymentSettings;

struct CPublishedKeys {
    // PARAM_STORE_SECRET: opens (and re-seals) the stored merchant parameters.
    bool paramStoreSecret = false;
    // TRIPLE_DES_KEY_TEXT, _MASK and _LITERAL all as published: with the installation
    // random value of the state folder they give the journals' key.
    bool tripleDesParts = false;

    bool Any() const { return paramStoreSecret || tripleDesParts; }
    // "PARAM_STORE_SECRET", "3DES key parts" or both joined by " and ".
    std::string Names() const;
};

CPublishedKeys FindPublishedKeys(const CDeploymentSettings& settings);
