"""Companion consumer of replayed drawing events, imported back by the native module."""
