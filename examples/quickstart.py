"""A short tour of pagewren."""
import pagewren

print("pagewren", pagewren.version())
