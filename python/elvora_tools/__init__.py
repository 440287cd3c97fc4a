"""Operate an Elvora instance through its instance API with a service account.

Everything lives in the extension module ``elvora_tools.core``
(``__version__``, ``Client``, ``run_cli``); importing this package alone does not load it.
"""
