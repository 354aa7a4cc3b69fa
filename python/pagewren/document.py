"""Companion helpers for documents, imported back by the native module."""
