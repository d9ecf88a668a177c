// The pomodoro timer in the status bar: 25 minutes of focus, then 5 of break.
// It counts ticks of one second rather than wall-clock time, and keeps its
// phase only while the page lives.

import type { LocaleTexts, PluginDefinition } from "../types";

export const FOCUS_SECONDS = 1500;
export const BREAK_SECONDS = 300;
export const TICK_MS = 1000;

const KEYS = [
  "IDLE",
  "FOCUS",
  "BREAK",
  "DONE",
  "PAUSED_SUFFIX",
  "TOOLTIP_IDLE",
  "TOOLTIP_RUNNING",
  "TOOLTIP_PAUSED",
  "TOOLTIP_DONE",
  "ACTION_PAUSE",
  "ACTION_PLAY",
  "ACTION_STOP",
] as const;

// One row per locale, in the order of KEYS.
const TEXTS: Record<string, readonly string[]> = {
  "en-US": [
    "Pomodoro",
    "Focus",
    "Break",
    "Pomodoro done",
    "(paused)",
    "Click to start a 25-minute focus session",
    "Click to pause",
    "Click to resume",
    "Click to reset",
    "Pause",
    "Play",
    "Stop",
  ],
  "de-DE": [
    "Pomodoro",
    "Fokus",
    "Pause",
    "Pomodoro beendet",
    "(pausiert)",
    "Klicken, um eine 25-minütige Fokussitzung zu starten",
    "Zum Pausieren klicken",
    "Zum Fortsetzen klicken",
    "Zum Zurücksetzen klicken",
    "Pausieren",
    "Fortsetzen",
    "Stoppen",
  ],
  "es-ES": [
    "Pomodoro",
    "Enfoque",
    "Descanso",
    "Pomodoro terminado",
    "(pausado)",
    "Haz clic para iniciar una sesión de enfoque de 25 minutos",
    "Haz clic para pausar",
    "Haz clic para reanudar",
    "Haz clic para reiniciar",
    "Pausar",
    "Reanudar",
    "Detener",
  ],
  "fr-FR": [
    "Pomodoro",
    "Concentration",
    "Pause",
    "Pomodoro terminé",
    "(en pause)",
    "Cliquez pour démarrer une session de concentration de 25 minutes",
    "Cliquez pour mettre en pause",
    "Cliquez pour reprendre",
    "Cliquez pour réinitialiser",
    "Pause",
    "Reprendre",
    "Arrêter",
  ],
  "it-IT": [
    "Pomodoro",
    "Concentrazione",
    "Pausa",
    "Pomodoro completato",
    "(in pausa)",
    "Clicca per avviare una sessione di concentrazione di 25 minuti",
    "Clicca per mettere in pausa",
    "Clicca per riprendere",
    "Clicca per reimpostare",
    "Pausa",
    "Riprendi",
    "Ferma",
  ],
  "ru-RU": [
    "Помодоро",
    "Фокус",
    "Перерыв",
    "Помодоро завершён",
    "(на паузе)",
    "Нажмите, чтобы начать 25-минутную сессию фокуса",
    "Нажмите для паузы",
    "Нажмите для продолжения",
    "Нажмите для сброса",
    "Пауза",
    "Продолжить",
    "Стоп",
  ],
  "zh-CN": [
    "番茄钟",
    "专注",
    "休息",
    "番茄钟完成",
    "(已暂停)",
    "点击开始 25 分钟专注会话",
    "点击暂停",
    "点击继续",
    "点击重置",
    "暂停",
    "继续",
    "停止",
  ],
  ja: [
    "ポモドーロ",
    "集中",
    "休憩",
    "ポモドーロ完了",
    "(一時停止)",
    "25分の集中セッションを開始",
    "クリックで一時停止",
    "クリックで再開",
    "クリックでリセット",
    "一時停止",
    "再開",
    "停止",
  ],
  "hi-IN": [
    "पोमोडोरो",
    "ध्यान",
    "विराम",
    "पोमोडोरो पूर्ण",
    "(रुका हुआ)",
    "25 मिनट का ध्यान सत्र शुरू करने के लिए क्लिक करें",
    "रोकने के लिए क्लिक करें",
    "जारी रखने के लिए क्लिक करें",
    "रीसेट करने के लिए क्लिक करें",
    "रोकें",
    "जारी रखें",
    "बंद करें",
  ],
  "ar-SA": [
    "بومودورو",
    "تركيز",
    "استراحة",
    "انتهى بومودورو",
    "(متوقف مؤقتاً)",
    "انقر لبدء جلسة تركيز لمدة 25 دقيقة",
    "انقر للإيقاف المؤقت",
    "انقر للاستئناف",
    "انقر لإعادة التعيين",
    "إيقاف مؤقت",
    "استئناف",
    "إيقاف",
  ],
};

const locales: LocaleTexts = Object.fromEntries(
  Object.entries(TEXTS).map(([locale, row]) => [
    locale,
    Object.fromEntries(KEYS.map((key, i) => [key, row[i]])),
  ]),
);

type Phase = "idle" | "focus" | "break" | "done";

/** Remaining seconds as mm:ss, never below zero. */
export function clockText(seconds: number): string {
  const s = Math.max(0, seconds);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export const pomodoro: PluginDefinition = {
  id: "pomodoro",
  version: "1.0.0",
  name: "Pomodoro Timer",
  description:
    "25-minute focus sessions with a 5-minute break. Click the status bar item to start, pause, or resume.",
  locales,
  activate(ctx) {
    let phase: Phase = "idle";
    let remaining = FOCUS_SECONDS;
    let running = false;
    let timer: ReturnType<typeof setInterval> | null = null;

    const stopTimer = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
    };
    const item = ctx.statusBar.create({
      id: "timer",
      text: ctx.t("IDLE"),
      tooltip: ctx.t("TOOLTIP_IDLE"),
      align: "left",
      priority: 50,
      onClick: () => click(),
      hoverActions: [],
    });

    function refresh() {
      if (phase === "idle" || phase === "done") {
        const idle = phase === "idle";
        item.set({
          text: ctx.t(idle ? "IDLE" : "DONE"),
          tooltip: ctx.t(idle ? "TOOLTIP_IDLE" : "TOOLTIP_DONE"),
          hoverActions: [],
        });
        return;
      }
      const label = `${ctx.t(phase === "focus" ? "FOCUS" : "BREAK")} ${clockText(remaining)}`;
      const stop = { id: "stop", label: ctx.t("ACTION_STOP"), onClick: reset };
      item.set(
        running
          ? {
              text: label,
              tooltip: ctx.t("TOOLTIP_RUNNING"),
              hoverActions: [
                { id: "pause", label: ctx.t("ACTION_PAUSE"), onClick: click },
                stop,
              ],
            }
          : {
              text: `${label} ${ctx.t("PAUSED_SUFFIX")}`,
              tooltip: ctx.t("TOOLTIP_PAUSED"),
              hoverActions: [
                { id: "play", label: ctx.t("ACTION_PLAY"), onClick: click },
                stop,
              ],
            },
      );
    }

    function tick() {
      remaining -= 1;
      if (remaining > 0) return refresh();
      if (phase === "focus") {
        phase = "break";
        remaining = BREAK_SECONDS;
      } else {
        stopTimer();
        running = false;
        phase = "done";
      }
      refresh();
    }

    function start() {
      stopTimer();
      running = true;
      timer = setInterval(tick, TICK_MS);
      refresh();
    }

    function pause() {
      stopTimer();
      running = false;
      refresh();
    }

    function reset() {
      stopTimer();
      phase = "idle";
      remaining = FOCUS_SECONDS;
      running = false;
      refresh();
    }

    function click() {
      if (phase === "idle") {
        phase = "focus";
        remaining = FOCUS_SECONDS;
        start();
      } else if (phase === "done") {
        reset();
      } else if (running) {
        pause();
      } else {
        start();
      }
    }

    const stopLocale = ctx.onLocaleChange(refresh);
    return () => {
      stopTimer();
      stopLocale();
      item.dispose();
    };
  },
};
