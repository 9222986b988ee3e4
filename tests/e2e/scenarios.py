"""All end-to-end scenarios; each module registers its own with @scenario."""

from harness import REGISTRY  # noqa: F401
import build_scenarios  # noqa: F401
import probe_scenarios  # noqa: F401
import installer_scenarios  # noqa: F401
import safe_run_scenarios  # noqa: F401
import check_scenarios  # noqa: F401
import signing_scenarios  # noqa: F401
import progress_scenarios  # noqa: F401
